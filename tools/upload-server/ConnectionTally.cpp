#include "ConnectionTally.h"

#include <json/value.h>

void ConnectionTally::toJson(Json::Value& out) const
{
    // Reports both atomic counters as 64-bit JSON integers.
    out["connections"] = static_cast<Json::Int64>(m_accepted.load());
    out["blockConnections"] = static_cast<Json::Int64>(m_withBlocks.load());
}
