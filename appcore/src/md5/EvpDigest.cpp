#include "md5/EvpDigest.h"

#include <openssl/evp.h>

#include <stdexcept>

void EvpDigest::CtxFree::operator()(evp_md_ctx_st* ctx) const noexcept
{
    EVP_MD_CTX_free(ctx);
}

EvpDigest::EvpDigest(const evp_md_st* md)
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || !md || EVP_DigestInit_ex(m_ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("digest unavailable");
}

EvpDigest::~EvpDigest() = default;

void EvpDigest::update(const uint8_t* input, size_t length)
{
    // Cannot fail for a set-up software digest; the check is for the record.
    if (length > 0 && EVP_DigestUpdate(m_ctx.get(), input, length) != 1)
        throw std::runtime_error("digest update failed");
}

std::string EvpDigest::toString()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), digest, &len) != 1)
        throw std::runtime_error("digest final failed");
    return toHex(digest, len);
}

bool EvpDigest::restart()
{
    // The context keeps the digest it was set up with: no look-up of the algorithm again.
    return EVP_DigestInit_ex(m_ctx.get(), nullptr, nullptr) == 1;
}
