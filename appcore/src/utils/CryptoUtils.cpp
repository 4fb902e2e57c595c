/*
 * Each of the four cipher entry points goes through one helper, pkcs7. It keys a BlockCipher,
 * copies the plain bytes into a block already sized for the padding, and encrypts them there in
 * place. The ECB variants pass an IV text that their mode does not use. The remaining helpers turn
 * strings and Crypto++ queues into SecByteBlocks.
 */
#include "utils/CryptoUtils.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/cryptlib.h>

#include "utils/BlockCipher.h"

namespace {

// One allocation of the padded length; the cipher runs in place over the copied bytes.
SecByteBlockPtr pkcs7(BlockCipher::Algorithm a, const uint8_t* data, size_t dataLen, const std::string& ivs,
                      const std::string& keys)
{
    BlockCipher cipher(a, keys, ivs);
    // E.g. 20 plain bytes give a 32-byte block, and 32 give 48, since a full block of padding is
    // then added.
    auto out = std::make_shared<CryptoPP::SecByteBlock>(BlockCipher::cipherLen(dataLen));
    if (dataLen > 0)
        std::memcpy(out->data(), data, dataLen);
    cipher.encrypt(out->data(), dataLen, out->data());
    return out;
}

}  // namespace

SecByteBlockPtr CryptoUtils::toKey(const std::string& key, size_t keyLen)
{
    auto out = std::make_shared<CryptoPP::SecByteBlock>(keyLen);
    std::memset(out->data(), 0, keyLen);
    // A key longer than keyLen is cut. E.g. keyLen 16 and a 10-byte key give 10 key bytes and 6
    // zeros.
    std::memcpy(out->data(), key.data(), std::min(keyLen, key.size()));
    return out;
}

SecByteBlockPtr CryptoUtils::aligned16(const std::string& s)
{
    // Rounds up to a multiple of 16: 17 gives 32, 16 stays 16, and 0 gives an empty block.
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
    // MaxRetrievable is the count of bytes waiting to be read; Get then takes all of them.
    auto out = std::make_shared<CryptoPP::SecByteBlock>(static_cast<size_t>(bts.MaxRetrievable()));
    if (!out->empty())
        bts.Get(out->data(), out->size());
    return out;
}

SecByteBlockPtr CryptoUtils::aes_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys)
{
    return pkcs7(BlockCipher::Algorithm::Aes128Ecb, data, dataLen, std::string(), keys);
}

SecByteBlockPtr CryptoUtils::aes_cbc_pkcs(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                          const std::string& keys)
{
    return pkcs7(BlockCipher::Algorithm::Aes128Cbc, data, dataLen, ivs, keys);
}

SecByteBlockPtr CryptoUtils::sm4_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys)
{
    return pkcs7(BlockCipher::Algorithm::Sm4Ecb, data, dataLen, std::string(), keys);
}

SecByteBlockPtr CryptoUtils::sm4_cbc_encode(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                            const std::string& keys)
{
    return pkcs7(BlockCipher::Algorithm::Sm4Cbc, data, dataLen, ivs, keys);
}
