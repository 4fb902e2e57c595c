// SM4 decryption by way of the library's encryption. SM4 decrypts by running its encryption
// rounds with the round keys in reverse order, and the library speeds up only encryption (with
// the processor's AES instructions: nearly three times its plain decryption here). The server
// answers a block only once it is decrypted, so this sets the pace of SM4 uploads.
#pragma once
#include <cstddef>

#include <cryptopp/sm4.h>

class Sm4Decryption : public CryptoPP::SM4::Encryption {
public:
    Sm4Decryption(const CryptoPP::byte* key, std::size_t keyLen);

    // Whole 16-byte blocks only. In and out must not overlap.
    void decryptCbc(const CryptoPP::byte* iv, const CryptoPP::byte* in, CryptoPP::byte* out, std::size_t n) const;
    void decryptEcb(const CryptoPP::byte* in, CryptoPP::byte* out, std::size_t n) const;

protected:
    void UncheckedSetKey(const CryptoPP::byte* key, unsigned int keyLen, const CryptoPP::NameValuePairs& params) override;
};
