// A file-run digest on OpenSSL's EVP interface, the base of the MD5 and SHA-1 digests.
#pragma once
#include "md5/DataCrypto.h"

#include <memory>

struct evp_md_ctx_st;
struct evp_md_st;

// One library for both digests: OpenSSL's SHA-1 measured ahead of Crypto++'s here and MD5 level
// with it (bench/digest_speed).
class EvpDigest : public DataCrypto {
public:
    ~EvpDigest() override;
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void update(const uint8_t* input, size_t length) override;
    // Lowercase hex of the digest. Throws std::runtime_error if the digest cannot be finished.
    std::string toString() override;
    bool restart() override;

protected:
    // Throws std::runtime_error when OpenSSL cannot set the digest up.
    explicit EvpDigest(const evp_md_st* md);

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st* ctx) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, CtxFree> m_ctx;
};
