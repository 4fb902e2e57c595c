/*
 * Sets members of the current node, one overload per value type; each returns *this, so calls
 * chain and node() can switch the target between them.
 */
#include "utils/JsonWriter.h"

JsonWriter& JsonWriter::attr(const std::string& n, int32_t v)
{
    (*m_node)[n] = Json::Value(static_cast<Json::Int>(v));
    return *this;
}

JsonWriter& JsonWriter::attr(const std::string& n, int64_t v)
{
    (*m_node)[n] = Json::Value(static_cast<Json::Int64>(v));
    return *this;
}

JsonWriter& JsonWriter::attr(const std::string& n, const std::string& v)
{
    (*m_node)[n] = Json::Value(v);
    return *this;
}

JsonWriter& JsonWriter::attr(const std::string& n, const std::map<std::string, std::string>& v)
{
    // An empty map leaves any existing member n untouched.
    if (v.empty())
        return *this;
    // The object is built whole and then assigned, so it replaces member n and is not merged with
    // it.
    Json::Value obj(Json::objectValue);
    for (const auto& kv : v)
        obj[kv.first] = Json::Value(kv.second);
    (*m_node)[n] = obj;
    return *this;
}
