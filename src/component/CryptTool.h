// Block encryption by the session's algorithm, block tokens, and decoding of the page's key.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "utils/BlockCipher.h"
#include "utils/SecByteBlockPtr.h"

class AppConfig;
class FileData;

// Stateless apart from its key texts; one tool per use, any thread.
class CryptTool {
public:
    // The key that protects the page's key in transit: a setting, overridable by the
    // environment variable named here, never printed.
    static constexpr const char* kPageKeyVariable = "UPLOAD_AGENT_PAGE_KEY";
    static std::string builtInKey();

    CryptTool();
    explicit CryptTool(const AppConfig* cfg);
    CryptTool& setCfg(const AppConfig* cfg);

    // AES-CBC with key and IV, zero padding, Base64.
    std::string encode(const std::string& text) const;
    // The reverse, cut at the first zero byte. Throws on a text that is not whole blocks.
    std::string decode(const std::string& text) const;
    // Encrypts block bytes by the configured algorithm (PKCS#7: always 1..16 bytes longer).
    SecByteBlockPtr encode(const unsigned char* data, int32_t len) const;
    SecByteBlockPtr encode(const SecByteBlockPtr& block) const;
    // The configured block algorithm, and a cipher keyed with the session key for a whole run
    // (so a run sets up its key schedule once, not per block).
    BlockCipher::Algorithm algorithm() const;
    std::unique_ptr<BlockCipher> newCipher() const;
    // 44 Base64 characters proving the request comes from a holder of the session key,
    // or "" when tokens are off. Action "init" mixes in the local name, "block" the server path.
    std::string token(const std::shared_ptr<FileData>& f, const std::string& action);

    const AppConfig* m_cfg = nullptr;

private:
    std::string iv;
    std::string key;
};
