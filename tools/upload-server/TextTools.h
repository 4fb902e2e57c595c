// Small text helpers shared by the request parsers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class TextTools {
public:
    static std::string_view trim(std::string_view s);
    static bool iequals(std::string_view a, std::string_view b);
    static std::string lower(std::string_view s);
    // A whole decimal number (optional sign); false for anything else.
    static bool toInt64(std::string_view s, std::int64_t& out);
};
