// CRC-32 (the zip/Ethernet one) of a file run.
#pragma once
#include "md5/DataCrypto.h"

class CrcCrypto : public DataCrypto {
public:
    CrcCrypto();

    void update(const uint8_t* input, size_t length) override;
    // Uppercase hex without leading zeros: 1 to 8 digits.
    std::string toString() override;

private:
    uint32_t m_crc;
};
