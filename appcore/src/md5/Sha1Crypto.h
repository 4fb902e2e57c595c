// SHA-1 digest of a file run.
#pragma once
#include "md5/DataCrypto.h"

#include <cryptopp/hashfwd.h>

#include <memory>

class Sha1Crypto : public DataCrypto {
public:
    Sha1Crypto();
    ~Sha1Crypto() override;

    void update(const uint8_t* input, size_t length) override;
    // 40 lowercase hex digits.
    std::string toString() override;

private:
    std::unique_ptr<CryptoPP::SHA1> m_hash;
};
