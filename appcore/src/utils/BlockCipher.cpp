/*
 * Wraps one OpenSSL encryption context that is keyed once in the constructor and restarted from
 * the stored IV for each message. encrypt runs begin, update and finish over one buffer; a caller
 * streaming a message calls the same three steps itself. The key bytes stay on the stack only
 * until the key schedule is built and are then cleansed. The IV copy is kept for restarts and
 * cleansed on destruction.
 */
#include "utils/BlockCipher.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

const EVP_CIPHER* evpCipher(BlockCipher::Algorithm a)
{
    switch (a) {
    case BlockCipher::Algorithm::Aes128Ecb:
        return EVP_aes_128_ecb();
    case BlockCipher::Algorithm::Sm4Cbc:
        return EVP_sm4_cbc();
    case BlockCipher::Algorithm::Sm4Ecb:
        return EVP_sm4_ecb();
    case BlockCipher::Algorithm::Aes128Cbc:
    // An algorithm value outside the enum falls back to AES-128-CBC, the same default byName
    // gives.
    default:
        return EVP_aes_128_cbc();
    }
}

void fill16(uint8_t out[16], const std::string& text)
{
    // Zero first, then copy at most 16 bytes: a 5-byte text gives its 5 bytes and 11 zeros, and a
    // 20-byte text loses its last 4.
    std::memset(out, 0, 16);
    std::memcpy(out, text.data(), std::min<size_t>(16, text.size()));
}

}  // namespace

void BlockCipher::CtxFree::operator()(evp_cipher_ctx_st* ctx) const noexcept
{
    EVP_CIPHER_CTX_free(ctx);  // also wipes the key schedule
}

BlockCipher::Algorithm BlockCipher::byName(const std::string& name)
{
    const std::string n = boost::algorithm::to_lower_copy(name);
    if (n == "sm4/ecb")
        return Algorithm::Sm4Ecb;
    if (n == "aes/ecb")
        return Algorithm::Aes128Ecb;
    if (n == "sm4" || n == "sm4/cbc")
        return Algorithm::Sm4Cbc;
    return Algorithm::Aes128Cbc;
}

BlockCipher::BlockCipher(Algorithm algorithm, const std::string& key, const std::string& iv)
    : m_ctx(EVP_CIPHER_CTX_new())
{
    const EVP_CIPHER* cipher = evpCipher(algorithm);
    if (!m_ctx || !cipher)
        throw std::runtime_error("cipher unavailable");
    uint8_t k[16];
    fill16(k, key);
    fill16(m_iv, iv);
    // Keys the context once; begin() later supplies the IV again for each message.
    const int ok = EVP_EncryptInit_ex(m_ctx.get(), cipher, nullptr, k, m_iv);
    OPENSSL_cleanse(k, sizeof k);
    if (ok != 1)
        throw std::runtime_error("cipher key set-up failed");
}

BlockCipher::~BlockCipher()
{
    OPENSSL_cleanse(m_iv, sizeof m_iv);
}

size_t BlockCipher::encrypt(const uint8_t* in, size_t len, uint8_t* out)
{
    begin();
    const size_t body = update(in, len, out);
    // finish writes after the body bytes. E.g. 20 bytes give 16 from update and 16 from finish, 32
    // in all, which is cipherLen(20).
    return body + finish(out + body);
}

void BlockCipher::begin()
{
    // Null cipher and key keep the key schedule; only the chaining starts again from the IV.
    if (EVP_EncryptInit_ex(m_ctx.get(), nullptr, nullptr, nullptr, m_iv) != 1)
        throw std::runtime_error("encryption failed");
}

size_t BlockCipher::update(const uint8_t* in, size_t len, uint8_t* out)
{
    // update may output up to len + 15 bytes, so this bound keeps both len and the int count EVP
    // reports within int range.
    if (len > static_cast<size_t>(INT_MAX) - 16)
        throw std::runtime_error("block too large for the cipher");
    int n = 0;
    // An empty piece skips EVP and returns 0.
    if (len > 0 && EVP_EncryptUpdate(m_ctx.get(), out, &n, in, static_cast<int>(len)) != 1)
        throw std::runtime_error("encryption failed");
    return static_cast<size_t>(n);
}

size_t BlockCipher::finish(uint8_t* out)
{
    int n = 0;
    if (EVP_EncryptFinal_ex(m_ctx.get(), out, &n) != 1)
        throw std::runtime_error("encryption failed");
    return static_cast<size_t>(n);
}
