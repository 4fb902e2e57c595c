// A block cipher keyed once per upload run: AES-128 or SM4, CBC or ECB, PKCS#7, on OpenSSL's EVP.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_cipher_ctx_st;

// Every call of encrypt() starts again from the IV given at construction, so each upload block
// is a message of its own. One object belongs to one thread at a time; not copyable.
class BlockCipher {
public:
    enum class Algorithm { Aes128Cbc, Aes128Ecb, Sm4Cbc, Sm4Ecb };

    // The algorithm named by a session's security.algorithm text (any case): "sm4/ecb",
    // "aes/ecb", "sm4" or "sm4/cbc"; every other name is AES-128-CBC.
    static Algorithm byName(const std::string& name);

    // Key and IV texts are cut or zero-filled to 16 bytes; ECB ignores the IV.
    // Throws std::runtime_error when the cipher cannot be set up.
    BlockCipher(Algorithm algorithm, const std::string& key, const std::string& iv);
    ~BlockCipher();
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    // The cipher text length for len plain bytes: PKCS#7 always adds 1..16 bytes.
    static size_t cipherLen(size_t len) { return len + 16 - len % 16; }

    // Encrypts len bytes of in into out, which must hold cipherLen(len) bytes; out may be in
    // itself (in place). Returns cipherLen(len). Throws std::runtime_error on a cipher failure.
    size_t encrypt(const uint8_t* in, size_t len, uint8_t* out);

    // The same message in pieces: begin(), update() for each piece in order, then finish().
    // update() writes the whole cipher blocks it can (at most len + 15 bytes) and returns their
    // length; out may be in itself only while every piece but the last is a multiple of 16 bytes.
    // finish() writes the last block with the padding (16 bytes) and returns 16.
    // Throw std::runtime_error on a cipher failure.
    void begin();
    size_t update(const uint8_t* in, size_t len, uint8_t* out);
    size_t finish(uint8_t* out);

private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* ctx) const noexcept;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxFree> m_ctx;
    uint8_t m_iv[16] = {};
};
