#include "md5/CrcCrypto.h"

#include <libdeflate.h>

#include <cstdio>

// libdeflate's CRC-32 (carry-less multiply where the CPU has it) is the zip/Ethernet CRC and
// measured well ahead of zlib's here (bench/digest_speed).
CrcCrypto::CrcCrypto()
    : m_crc(libdeflate_crc32(0, nullptr, 0))
{
}

void CrcCrypto::update(const uint8_t* input, size_t length)
{
    m_crc = libdeflate_crc32(m_crc, input, length);
}

std::string CrcCrypto::toString()
{
    char text[9];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(m_crc));
    return text;
}
