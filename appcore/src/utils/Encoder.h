// Text-level ciphers and encodings: AES-CBC texts, MD5 text, Base64 and the CRC text.
#pragma once
#include <cstddef>
#include <string>

// Stateless; any thread.
class Encoder {
public:
    virtual ~Encoder() = default;

    // AES-128-CBC of txt zero-filled to a multiple of 16. Key and IV texts are cut or
    // zero-filled to 16 bytes. padding is the cipher filter's scheme: 0 none, 1 zeros,
    // 2 PKCS#7, 3 one-and-zeros, 4 W3C, 5 default (other values mean 5). trans "base64"
    // (any case) gives one-line Base64, anything else uppercase hex.
    static std::string aes_cbc_encode(const std::string& txt, const std::string& iv, const std::string& key,
                                      const std::string& trans, int padding);
    // The reverse. With padding 1 nothing is stripped: the zero fill stays on the end.
    // Throws CryptoPP::InvalidCiphertext when the decoded bytes are not whole 16-byte blocks;
    // characters outside the alphabet are skipped.
    static std::string aes_cbc_decode(const std::string& txt, const std::string& iv, const std::string& key,
                                      const std::string& trans, int padding);
    // MD5 of the bytes of w as 32 hex characters.
    static std::string md5(const std::string& w, bool uppercase);
    // Base64 ("=" padded, no line breaks) of the C string w up to its terminating zero; "" for null.
    static std::string base64_encode(const char* w);
    // The same of n bytes, zeros included.
    static std::string base64_encode(const void* data, size_t n);
    // CRC-32 of v written least significant byte first as 8 lowercase hex digits:
    // "123456789" gives "2639f4cb" (the value 0xCBF43926).
    static std::string crc(const std::string& v);
};
