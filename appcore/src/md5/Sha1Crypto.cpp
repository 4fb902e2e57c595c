#include "md5/Sha1Crypto.h"

#include <cryptopp/sha.h>

Sha1Crypto::Sha1Crypto()
    : m_hash(std::make_unique<CryptoPP::SHA1>())
{
}

Sha1Crypto::~Sha1Crypto() = default;

void Sha1Crypto::update(const uint8_t* input, size_t length)
{
    m_hash->Update(input, length);
}

std::string Sha1Crypto::toString()
{
    uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
    m_hash->Final(digest);
    return toHex(digest, sizeof digest);
}
