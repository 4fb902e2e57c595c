// Typed writes into one JSON object.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

// Each attr() replaces member n. Not thread-safe.
class JsonWriter {
public:
    explicit JsonWriter(Json::Value& v) : m_node(&v) {}
    JsonWriter& node(Json::Value& v)
    {
        m_node = &v;
        return *this;
    }

    JsonWriter& attr(const std::string& n, int32_t v);
    JsonWriter& attr(const std::string& n, int64_t v);
    JsonWriter& attr(const std::string& n, const std::string& v);
    JsonWriter& attr(const std::string& n, const char* v) { return attr(n, std::string(v)); }
    // An empty map writes nothing, so member n stays absent.
    JsonWriter& attr(const std::string& n, const std::map<std::string, std::string>& v);

private:
    Json::Value* m_node;
};
