// Makes a received message fit for the console: secrets of a "config" object, and a user's
// password inside any address, are masked; a text that is no JSON is not shown at all.
#pragma once
#include <cstddef>
#include <string>

namespace Json {
class Value;
}

class MessageMask {
public:
    // Longest part of a message that the log shows.
    static constexpr size_t kShown = 1024;

    // JSON texts without secrets come back unchanged, cut to kShown bytes; a text that is no
    // JSON comes back as a note of its length only, since nothing in it can be masked.
    static std::string forLog(const std::string& payload);
    // The same for a message already parsed (parsed false: it did not parse); the value is
    // copied only when there is something to mask.
    static std::string forLog(const std::string& payload, const Json::Value& root, bool parsed);
    // "scheme://user:password@host..." with the password as "***"; other texts unchanged.
    static std::string maskUrl(const std::string& text);
};
