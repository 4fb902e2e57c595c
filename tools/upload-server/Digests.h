// MD5, Base64 and the block token, computed independently of the agent's own code.
#pragma once
#include <string>
#include <string_view>

class Digests {
public:
    static std::string md5Hex(std::string_view data);  // 32 lower-case digits
    static std::string base64(std::string_view data);  // standard alphabet, one line
    // Invalid characters are skipped, as decoders of the sending side do.
    static std::string unbase64(std::string_view text);
    // Base64 of AES-128-CBC(key, iv = key) over the MD5 text of id + server path + "block".
    static std::string blockToken(std::string_view key, std::string_view id, std::string_view pathSvr);
};
