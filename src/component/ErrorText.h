// The English text of each error code, for error events whose failure has no words of its own:
// every "post_error" carries a "msg" the page can show or log.
#pragma once
#include <cstdint>
#include <string>

class ErrorText {
public:
    static std::string of(uint16_t code);
    // msg itself, or the code's text when msg is empty.
    static std::string orDefault(uint16_t code, const std::string& msg) { return msg.empty() ? of(code) : msg; }
};
