// Block encryption of raw upload blocks (AES-128 / SM4, ECB / CBC, PKCS#7) and key helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/SecByteBlockPtr.h"

namespace CryptoPP {
class BufferedTransformation;
}

// Stateless; every operation keys its own cipher, so any thread may call any of them at once.
class CryptoUtils {
public:
    virtual ~CryptoUtils() = default;

    // keyLen bytes: the start of key, zero-filled when key is shorter.
    static SecByteBlockPtr toKey(const std::string& key, size_t keyLen);
    // s followed by zero bytes up to the next multiple of 16 (none when already a multiple).
    static SecByteBlockPtr aligned16(const std::string& s);
    // Drains every byte that bts holds (a ByteQueue, or a filter with no attachment) into a
    // new block of exactly that size; bts is empty afterwards.
    static SecByteBlockPtr toBlock(CryptoPP::BufferedTransformation& bts);

    // Key and IV texts are cut or zero-filled to 16 bytes. Output length is
    // dataLen + 16 - dataLen % 16 (PKCS#7 always adds 1..16 bytes). Note the CBC order: IV first.
    static SecByteBlockPtr aes_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys);
    static SecByteBlockPtr aes_cbc_pkcs(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                        const std::string& keys);
    static SecByteBlockPtr sm4_ecb_encode(const uint8_t* data, size_t dataLen, const std::string& keys);
    static SecByteBlockPtr sm4_cbc_encode(const uint8_t* data, size_t dataLen, const std::string& ivs,
                                          const std::string& keys);
};
