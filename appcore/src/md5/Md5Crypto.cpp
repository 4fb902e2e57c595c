#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "md5/Md5Crypto.h"

#include <cryptopp/md5.h>

Md5Crypto::Md5Crypto()
    : md5(std::make_unique<CryptoPP::Weak1::MD5>())
{
}

Md5Crypto::~Md5Crypto() = default;

void Md5Crypto::update(const uint8_t* input, size_t length)
{
    md5->Update(input, length);
}

std::string Md5Crypto::toString()
{
    uint8_t digest[CryptoPP::Weak1::MD5::DIGESTSIZE];
    md5->Final(digest);
    return toHex(digest, sizeof digest);
}

std::string Md5Crypto::calc(const uint8_t* data, size_t length)
{
    Md5Crypto one;
    if (data && length)
        one.update(data, length);
    return one.toString();
}

std::string Md5Crypto::calc(const std::shared_ptr<CryptoPP::SecByteBlock>& block)
{
    return block ? calc(block->data(), block->size()) : calc(nullptr, 0);
}
