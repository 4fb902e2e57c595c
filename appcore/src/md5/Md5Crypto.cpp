/*
 * MD5 on the shared EvpDigest; calc hashes one buffer with a local digest, so calls share nothing.
 */
#include "md5/Md5Crypto.h"

#include <openssl/evp.h>

Md5Crypto::Md5Crypto()
    : EvpDigest(EVP_md5())
{
}

std::string Md5Crypto::calc(const uint8_t* data, size_t length)
{
    Md5Crypto one;
    // Null or empty data skips update, giving the MD5 of no bytes.
    if (data && length)
        one.update(data, length);
    return one.toString();
}

std::string Md5Crypto::calc(const std::shared_ptr<CryptoPP::SecByteBlock>& block)
{
    return block ? calc(block->data(), block->size()) : calc(nullptr, 0);
}
