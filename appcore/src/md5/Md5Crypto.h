// MD5 digest of a file run, and the one-shot MD5 of an upload block.
#pragma once
#include "md5/EvpDigest.h"

#include <cryptopp/secblock.h>

#include <memory>

class Md5Crypto : public EvpDigest {
public:
    Md5Crypto();

    // toString(): 32 lowercase hex digits.

    // MD5 of the whole block as 32 lowercase hex digits (a null block hashes as no bytes).
    // Keeps no state; any thread.
    static std::string calc(const std::shared_ptr<CryptoPP::SecByteBlock>& block);
    static std::string calc(const uint8_t* data, size_t length);
};
