#include "Utf8Text.h"

#include <cstdint>
#include <cstring>

namespace utf8text {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence that starts at p (lead byte >= 0x80), or 0 when the
// bytes from p on are not one. The second byte's range depends on the lead byte; that is what
// keeps out overlong forms, surrogates and code points above U+10FFFF.
std::size_t sequenceAt(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;  // a continuation byte, C0, C1 or F5..FF where a sequence must start
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(p[i]))
            return 0;
    return length;
}

}  // namespace

bool wellFormed(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        // Eight ASCII bytes at a time: no byte with its high bit set.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & kHighBits)
                break;
            p += 8;
        }
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            return true;
        const std::size_t n = sequenceAt(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

}  // namespace utf8text
