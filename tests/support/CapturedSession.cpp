/*
 * Parses every captured frame into JSON in send order; frames that do not parse become null
 * values.
 */
#include "CapturedSession.h"

#include "WsClient.h"

std::vector<Json::Value> CapturedSession::sentJson()
{
    std::vector<Json::Value> out;
    for (const std::string& f : sent())
        out.push_back(parseJson(f));
    return out;
}
