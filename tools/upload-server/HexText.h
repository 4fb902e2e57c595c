// Hexadecimal text to bytes and back, for keys given on the command line or over control.
#pragma once
#include <string>
#include <string_view>

class HexText {
public:
    // False when the text is not an even number of hexadecimal digits.
    static bool decode(std::string_view hex, std::string& out);
    static std::string encode(std::string_view bytes);  // lower case
};
