#include "utils/GuidTool.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

std::string GuidTool::create(bool igoSeparator)
{
    unsigned char b[16];
    if (getentropy(b, sizeof b) != 0)
        throw std::runtime_error("getentropy failed, errno " + std::to_string(errno));
    b[6] = static_cast<unsigned char>((b[6] & 0x4F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0xBF) | 0x80);

    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (!igoSeparator && (i == 4 || i == 6 || i == 8 || i == 10))
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}
