// JSON text in and out: the lenient reader and the compact, sorted writer used for every event.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

class JsonTool {
public:
    // False for empty text or text that does not parse (comments are accepted).
    static bool loadText(const std::string& text, Json::Value& out);
    // True when the JSON text holds at most limit values (counted by their separators outside
    // strings, without parsing): a cheap look before a parse that may cost far more memory.
    static bool valuesWithin(const std::string& text, size_t limit);
    // False when the file is missing or does not parse; read errors are printed on stdout.
    static bool loadFile(const std::string& path, Json::Value& out);
    // No white space, members in byte order of their names, one trailing line feed.
    static std::string toString(const Json::Value& v);
    static std::string toString(const std::map<std::string, std::string>& m);
    // 0 for null, empty or other types; strings give their leading decimal number.
    static int64_t toInt64(const Json::Value& v);
    static int32_t toInt32(const Json::Value& v);
};
