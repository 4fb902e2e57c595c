#include "utils/CryptoUtils.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/aes.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>

namespace {

const size_t kKeyLen = 16;

size_t paddedLen(size_t dataLen)
{
    return dataLen + 16 - dataLen % 16;
}

// Copies the block once into the result, adds PKCS#7 padding and encrypts in place:
// one allocation and one pass over the caller's bytes.
SecByteBlockPtr pkcs7(CryptoPP::StreamTransformation& cipher, const uint8_t* data, size_t dataLen)
{
    const size_t len = paddedLen(dataLen);
    auto out = std::make_shared<CryptoPP::SecByteBlock>(len);
    if (dataLen > 0)
        std::memcpy(out->data(), data, dataLen);
    const uint8_t pad = static_cast<uint8_t>(len - dataLen);
    std::memset(out->data() + dataLen, pad, pad);
    cipher.ProcessData(out->data(), out->data(), len);
    return out;
}

template <class Cipher>
SecByteBlockPtr ecb(const uint8_t* data, size_t dataLen, const std::string& keys)
{
    const SecByteBlockPtr key = CryptoUtils::toKey(keys, kKeyLen);
    typename CryptoPP::ECB_Mode<Cipher>::Encryption enc(key->data(), key->size());
    return pkcs7(enc, data, dataLen);
}

template <class Cipher>
SecByteBlockPtr cbc(const uint8_t* data, size_t dataLen, const std::string& ivs, const std::string& keys)
{
    const SecByteBlockPtr key = CryptoUtils::toKey(keys, kKeyLen);
    const SecByteBlockPtr iv = CryptoUtils::toKey(ivs, kKeyLen);
    typename CryptoPP::CBC_Mode<Cipher>::Encryption enc(key->data(), key->size(), iv->data());
    return pkcs7(enc, data, dataLen);
}

}  // namespace

SecByteBlockPtr CryptoUtils::toKey(const std::string& key, size_t keyLen)
{
    auto out = std::make_shared<CryptoPP::SecByteBlock>(keyLen);
    std::memset(out->data(), 0, keyLen);
    std::memcpy(out->data(), key.data(), std::min(keyLen, key.size()));
    return out;
}

SecByteBlockPtr CryptoUtils::aligned16(const std::string& s)
{
    const size_t len = (s.size() + 15) / 16 * 16;
    auto out = std::make_shared<CryptoPP::SecByteBlock>(len);
    if (len > 0) {
        std::memset(out->data(), 0, len);
        std::memcpy(out->data(), s.data(), s.size());
    }
    return out;
}

SecByteBlockPtr CryptoUtils::toBlock(CryptoPP::BufferedTransformation& bts)
{
    auto out = std::make_shared<CryptoPP::SecByteBlock>(static_cast<size_t>(bts.MaxRetrievable()));
    if (!out->empty())
        bts.Get(out->data(), out->size());
    return out;
}

SecByteBlockPtr CryptoUtils::aes_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys)
{
    return ecb<CryptoPP::AES>(data, dataLen, keys);
}

SecByteBlockPtr CryptoUtils::aes_cbc_pkcs(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                          const std::string& keys)
{
    return cbc<CryptoPP::AES>(data, dataLen, ivs, keys);
}

SecByteBlockPtr CryptoUtils::sm4_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys)
{
    return ecb<CryptoPP::SM4>(data, dataLen, keys);
}

SecByteBlockPtr CryptoUtils::sm4_cbc_encode(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                            const std::string& keys)
{
    return cbc<CryptoPP::SM4>(data, dataLen, ivs, keys);
}
