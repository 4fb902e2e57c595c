// Typed reads from one JSON object with fixed rules for missing members, trimming and numbers.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

// Each attr() writes its target only as the rules allow, so callers preset targets to their
// defaults. Throws what jsoncpp throws for impossible conversions, and std::invalid_argument /
// std::out_of_range ("stoi", "stoll") for texts that hold no number. Not thread-safe.
class JsonReader {
public:
    explicit JsonReader(Json::Value& v) : m_node(&v) {}
    JsonReader& node(Json::Value& v)
    {
        m_node = &v;
        return *this;
    }

    JsonReader& attr(const std::string& n, std::string& v);
    JsonReader& attr(const std::string& n, bool& v);
    JsonReader& attr(const std::string& n, int32_t& v);
    JsonReader& attr(const std::string& n, int64_t& v);
    JsonReader& attr(const std::string& n, std::atomic<int64_t>& v);
    JsonReader& attr(const std::string& n, std::map<std::string, std::string>& v);

private:
    Json::Value* m_node;
};
