#include "md5/CrcCrypto.h"

#include <zlib.h>

#include <cstdio>

// zlib's CRC-32 is the same function as Boost's crc_32_type and several times faster, which
// keeps the CRC choice from being the slowest way to hash a file.
CrcCrypto::CrcCrypto()
    : m_crc(crc32_z(0L, Z_NULL, 0))
{
}

void CrcCrypto::update(const uint8_t* input, size_t length)
{
    m_crc = crc32_z(m_crc, input, length);
}

std::string CrcCrypto::toString()
{
    char text[9];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(m_crc & 0xFFFFFFFFUL));
    return text;
}
