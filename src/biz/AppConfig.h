// Upload settings of one page session, set once by "init".
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

struct SecDef {
    bool encrypt = false;
    bool token = false;
    std::string algorithm = "aes-cbc";
};

struct CompressData {
    bool open = false;
    std::string type = "gzip";
};

// Written by the GUI thread while a command runs; read by the session's tasks afterwards.
class AppConfig {
public:
    const std::string& getUrl() const { return m_url; }
    const std::string& getCookie() const { return m_cookie; }
    const std::string& getEncode() const { return m_encode; }
    int32_t getRangeSize() const { return m_blockSize; }
    const std::string& getCrypto() const { return m_crypto; }
    int64_t getSizeCustom() const { return m_sizeLmtCustom; }

    void setUrl(const std::string& v) { m_url = v; }
    void setAuthType(const std::string& v) { m_authType = v; }
    void setAuthName(const std::string& v) { m_authName = v; }
    void setAuthPass(const std::string& v) { m_authPass = v; }
    void setCookie(const std::string& v) { m_cookie = v; }
    // A block size of 0 or below cannot cut a file; the default takes its place. Above 1 GiB a
    // block would no longer fit the protocol's 32-bit padded sizes: 1 GiB is the most.
    static constexpr int32_t kMaxBlockSize = 1 << 30;
    void setRangeSize(int32_t v) { m_blockSize = v > 0 ? std::min(v, kMaxBlockSize) : 1048576; }
    void setCrypto(const std::string& v) { m_crypto = v; }
    void setEncode(const std::string& v) { m_encode = v; }
    void setSizeLmtCustom(int64_t v) { m_sizeLmtCustom = v; }
    // Keeps the text and splits it at every "," (empty pieces and white space kept).
    void setFilter(const std::string& filter);

    bool fileSizeMax(int64_t size) const;
    bool fdSizeMax(int64_t size) const { return m_fdSizeLimit > 0 && size > m_fdSizeLimit; }
    bool fdChildMax(int64_t count) const { return m_fdChildLimit > 0 && count > m_fdChildLimit; }
    bool fdCountMax(int64_t count) const { return m_childCount > 0 && count > m_childCount; }
    // True when no filter is set or the text ends (ignoring case) with one of its entries.
    bool enableFile(const std::string& text) const;

    // Applies the "security" and "compress" members of an "init" config; the page's key is
    // decoded at once. Throws on values of the wrong type.
    void init(Json::Value& config);

    std::string m_encode;
    std::string m_url;
    std::string m_authType;
    std::string m_authName;
    std::string m_authPass;
    std::string m_filter = "*";
    std::string m_cookie;
    std::string m_crypto;
    std::string m_key;
    std::string m_proxyUrl;
    std::string m_proxyPwd;
    int32_t m_blockSize = 1048576;
    // Defined before "init" too, so a task started early never reads garbage.
    int32_t m_md5Thread = 3;
    int32_t m_fdThread = 3;
    int32_t m_childCount = 2000000;
    int32_t m_tmSaveProc = 60;
    int32_t m_tmKeepAlive = 30;
    bool m_blockMd5 = false;
    int64_t m_sizeLimit = 107374182400LL;
    int64_t m_sizeLmtCustom = 0;
    int32_t m_fdChildLimit = 0;
    int64_t m_fdSizeLimit = 0;
    std::vector<std::string> m_exts;
    SecDef security;
    CompressData compress;
    // "KeepConnection": blocks go as HTTP/1.1 on connections kept open and reused by later
    // blocks and files; off, each block is HTTP/1.0 on a connection of its own.
    bool m_keepConnection = false;
    // "BlockInFlight": how many blocks of one file may be on the wire at once (1 to 8).
    int32_t m_blockInFlight = 1;
};
