#include "component/TokenMaker.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "biz/AppConfig.h"
#include "model/FileData.h"
#include "utils/CryptoUtils.h"
#include "utils/Encoder.h"

TokenMaker::TokenMaker(const AppConfig* cfg) : m_on(cfg && cfg->security.token)
{
    if (!m_on)
        return;
    // Key and IV are both the session key, cut or zero-filled to 16 bytes.
    const SecByteBlockPtr key = CryptoUtils::toKey(cfg->m_key, 16);
    m_iv = *key;
    m_cipher.SetKeyWithIV(key->data(), key->size(), m_iv.data());
}

std::string TokenMaker::token(const FileData& f, const std::string& action)
{
    if (!m_on)
        return std::string();
    std::string text = f.m_id;
    if (action == "init")
        text += f.m_nameLoc;
    else if (action == "block")
        text += f.m_pathSvr;
    text += action;

    // The lowercase hex of the MD5: 32 characters, two whole cipher blocks, so the zero fill
    // adds nothing.
    CryptoPP::Weak::MD5 md5;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    static const char hex[] = "0123456789abcdef";
    CryptoPP::byte plain[2 * sizeof digest];
    for (size_t i = 0; i < sizeof digest; ++i) {
        plain[2 * i] = static_cast<CryptoPP::byte>(hex[digest[i] >> 4]);
        plain[2 * i + 1] = static_cast<CryptoPP::byte>(hex[digest[i] & 0x0F]);
    }
    CryptoPP::byte sealed[sizeof plain];
    m_cipher.Resynchronize(m_iv.data());
    m_cipher.ProcessData(sealed, plain, sizeof plain);
    return Encoder::base64_encode(sealed, sizeof sealed);
}
