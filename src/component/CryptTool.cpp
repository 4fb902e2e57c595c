/*
 * Wraps the agent's encryption: text is AES-CBC encoded with Base64 through Encoder, block bytes
 * are encrypted by a BlockCipher picked from the config's algorithm name, and tokens are MD5
 * digests encrypted the same way. Key and IV are always the same text: the built-in page key from
 * the default constructor, or the config's m_key.
 */
#include "component/CryptTool.h"

#include <cstdlib>
#include <cstring>

#include "biz/AppConfig.h"
#include "model/FileData.h"
#include "utils/CryptoUtils.h"
#include "utils/Encoder.h"

namespace {
// Must match what pages use to encrypt the session key; replace it in both places together.
const char* const kDefaultPageKey = "N7QK2VX9RB4TMH6C";
}  // namespace

std::string CryptTool::builtInKey()
{
    // A variable that is set but empty counts as unset, so the built-in default is used.
    const char* env = std::getenv(kPageKeyVariable);
    return env && *env ? std::string(env) : std::string(kDefaultPageKey);
}

// key(iv) copies an already built iv only because iv is declared before key.
CryptTool::CryptTool() : iv(builtInKey()), key(iv) {}

CryptTool::CryptTool(const AppConfig* cfg) { setCfg(cfg); }

CryptTool& CryptTool::setCfg(const AppConfig* cfg)
{
    m_cfg = cfg;
    iv = cfg ? cfg->m_key : std::string();
    key = iv;
    return *this;
}

std::string CryptTool::encode(const std::string& text) const
{
    return Encoder::aes_cbc_encode(text, iv, key, "base64", 1);
}

std::string CryptTool::decode(const std::string& text) const
{
    if (text.empty())
        return std::string();
    std::string plain = Encoder::aes_cbc_decode(text, iv, key, "base64", 1);
    // Cutting at the first zero removes the zero padding, but it also cuts any plain text that
    // holds a zero byte itself.
    const auto zero = plain.find('\0');
    if (zero != std::string::npos)
        plain.resize(zero);
    return plain;
}

SecByteBlockPtr CryptTool::encode(const unsigned char* data, int32_t len) const
{
    const std::unique_ptr<BlockCipher> c = newCipher();
    // The buffer is sized for the ciphertext, so the cipher can encrypt the copied bytes in place.
    auto out = std::make_shared<CryptoPP::SecByteBlock>(BlockCipher::cipherLen(static_cast<size_t>(len)));
    if (len > 0)
        std::memcpy(out->data(), data, static_cast<size_t>(len));
    c->encrypt(out->data(), static_cast<size_t>(len), out->data());
    return out;
}

BlockCipher::Algorithm CryptTool::algorithm() const
{
    return BlockCipher::byName(m_cfg ? m_cfg->security.algorithm : std::string());
}

std::unique_ptr<BlockCipher> CryptTool::newCipher() const
{
    return std::make_unique<BlockCipher>(algorithm(), key, iv);
}

SecByteBlockPtr CryptTool::encode(const SecByteBlockPtr& block) const
{
    return encode(block->data(), static_cast<int32_t>(block->size()));
}

std::string CryptTool::token(const std::shared_ptr<FileData>& f, const std::string& action)
{
    if (!m_cfg || !m_cfg->security.token)
        return std::string();
    // Each token reloads key and IV from the config, whatever the tool held before.
    iv = m_cfg->m_key;
    key = iv;
    std::string text = f->m_id;
    // For id "7", "init" hashes "7" + local name + "init", "block" hashes "7" + server path +
    // "block", and any other action hashes "7" + action.
    if (action == "init")
        text += f->m_nameLoc;
    else if (action == "block")
        text += f->m_pathSvr;
    text += action;
    return encode(Encoder::md5(text, false));
}
