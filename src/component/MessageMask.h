// Makes a received message fit for the console: secrets of a "config" object are masked.
#pragma once
#include <string>

class MessageMask {
public:
    // Texts that are not JSON, or hold no "config" object, come back unchanged.
    static std::string forLog(const std::string& payload);
};
