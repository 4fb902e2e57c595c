/*
 * Wraps JsonTool::loadText; a failed parse returns a fresh null value, dropping whatever v holds.
 */
#include "JsonText.h"

#include "component/JsonTool.h"

Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    if (!JsonTool::loadText(text, v))
        return Json::Value();
    return v;
}
