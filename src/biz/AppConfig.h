// Upload settings of one page session, set once by "init".
#pragma once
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
};
