// Builds block requests the way the agent does (header lines, multipart body, optional
// encryption and compression made with Crypto++) and posts them with libcurl.
#pragma once
#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>
#include <cryptopp/zlib.h>

#include <json/reader.h>
#include <json/value.h>

namespace blocktest {

inline const std::string kBoundary = "---------------------------3f2a9c0d1b7e4";

inline std::string key16(const std::string& text)
{
    std::string k(16, '\0');
    k.replace(0, std::min<std::size_t>(16, text.size()), text.substr(0, 16));
    return k;
}

inline const CryptoPP::byte* bytes(const std::string& s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }

template <class Mode>
std::string runFilter(Mode& mode, const std::string& in, CryptoPP::BlockPaddingSchemeDef::BlockPaddingScheme pad)
{
    std::string out;
    CryptoPP::StringSource(in, true, new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(out), pad));
    return out;
}

// The sender's four block ciphers: PKCS #7 padding, key and IV both from the key text.
inline std::string encrypt(const std::string& algorithm, const std::string& keyText, const std::string& plain)
{
    const std::string k = key16(keyText);
    const auto pkcs = CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING;
    if (algorithm == "sm4/ecb") {
        CryptoPP::ECB_Mode<CryptoPP::SM4>::Encryption e(bytes(k), 16);
        return runFilter(e, plain, pkcs);
    }
    if (algorithm == "aes/ecb") {
        CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption e(bytes(k), 16);
        return runFilter(e, plain, pkcs);
    }
    if (algorithm == "sm4" || algorithm == "sm4/cbc" || algorithm == "SM4/CBC") {
        CryptoPP::CBC_Mode<CryptoPP::SM4>::Encryption e(bytes(k), 16, bytes(k));
        return runFilter(e, plain, pkcs);
    }
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption e(bytes(k), 16, bytes(k));
    return runFilter(e, plain, pkcs);
}

// "gzip" makes a gzip stream, "zip" a zlib stream, anything else leaves the bytes alone.
inline std::string compress(const std::string& type, const std::string& data)
{
    std::string out;
    if (type == "gzip")
        CryptoPP::StringSource(data, true, new CryptoPP::Gzip(new CryptoPP::StringSink(out), 6));
    else if (type == "zip")
        CryptoPP::StringSource(data, true, new CryptoPP::ZlibCompressor(new CryptoPP::StringSink(out), 6));
    else
        out = data;
    return out;
}

inline std::string md5Hex(const std::string& data)
{
    std::string out;
    CryptoPP::Weak::MD5 md5;
    CryptoPP::StringSource(data, true,
                           new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false)));
    return out;
}

inline std::string base64(const std::string& data)
{
    std::string out;
    CryptoPP::StringSource(data, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// The block token: AES-128-CBC (key and IV the session key) of the MD5 text of
// id + server path + "block", in Base64.
inline std::string token(const std::string& keyText, const std::string& id, const std::string& pathSvr)
{
    const std::string k = key16(keyText);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption e(bytes(k), 16, bytes(k));
    return base64(runFilter(e, md5Hex(id + pathSvr + "block"), CryptoPP::BlockPaddingSchemeDef::NO_PADDING));
}

inline std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

struct Block {
    std::map<std::string, std::string> headers;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string file;  // the bytes of the file part, as sent
};

// A block of one file with the protocol lines the agent sends, wrapped as asked.
struct BlockSpec {
    std::string id = "0123456789abcdef0123456789abcdef";
    std::string pathSvr = "/srv/files/video.mp4";
    std::string plain;
    long long offset = 0;
    int index = 0;  // counted from 0
    int count = 1;
    std::string algorithm;  // empty: not encrypted
    std::string cprType;    // empty: not compressed
    bool blockMd5 = false;
    std::string key;  // for the encryption and the token
    bool withToken = false;
};

inline Block makeBlock(const BlockSpec& s)
{
    Block b;
    std::string data = s.plain;
    auto& h = b.headers;
    h["Connection"] = "Close";
    h["id"] = s.id;
    h["pid"] = "";
    h["md5"] = md5Hex(s.plain);
    h["blockOffset"] = std::to_string(s.offset);
    h["blockCount"] = std::to_string(s.count);
    h["blockIndex"] = std::to_string(s.index + 1);
    h["blockSize"] = std::to_string(s.plain.size());
    h["blockCpr"] = s.cprType.empty() ? "false" : "true";
    h["blockEncrypt"] = s.algorithm.empty() ? "false" : "true";
    h["complete"] = s.index + 1 == s.count ? "true" : "false";
    if (!s.algorithm.empty()) {
        data = encrypt(s.algorithm, s.key, data);
        h["blockEncryptAgo"] = s.algorithm;
        h["blockSizeCry"] = std::to_string(data.size());
    }
    if (!s.cprType.empty()) {
        data = compress(s.cprType, data);
        h["blockCprType"] = s.cprType;
        h["blockSizeCpr"] = std::to_string(data.size());
    }
    if (s.blockMd5)
        h["blockMd5"] = md5Hex(data);
    if (s.withToken)
        h["token"] = token(s.key, s.id, s.pathSvr);
    b.fields = {{"pathSvr", base64(s.pathSvr)}, {"pathRel", base64("video.mp4")}, {"pathLoc", base64("/home/u/video.mp4")}};
    b.file = std::move(data);
    return b;
}

// Block `index` of a file of `count` blocks of `size` bytes each, its bytes pattern(size, seed).
inline Block blockOf(const std::string& id, int index = 0, int count = 1, unsigned seed = 7, std::size_t size = 10000)
{
    BlockSpec s;
    s.id = id;
    s.plain = pattern(size, seed);
    s.offset = static_cast<long long>(index) * static_cast<long long>(size);
    s.index = index;
    s.count = count;
    return makeBlock(s);
}

// Block `index` of `content` cut in pieces of `size`, with the file's length as the agent sends it.
inline Block sliceOf(const std::string& id, const std::string& content, int index, std::size_t size = 10000)
{
    BlockSpec s;
    s.id = id;
    s.offset = static_cast<long long>(index) * static_cast<long long>(size);
    s.plain = content.substr(static_cast<std::size_t>(s.offset), size);
    s.index = index;
    s.count = static_cast<int>((content.size() + size - 1) / size);
    Block b = makeBlock(s);
    b.headers["lenLoc"] = std::to_string(content.size());
    return b;
}

inline std::string multipart(const Block& b)
{
    std::string body;
    for (const auto& f : b.fields)
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second +
                "\r\n";
    body += "--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"block\"\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    body += b.file;
    body += "\r\n--" + kBoundary + "--\r\n";
    return body;
}

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    Json::Value json;  // null unless the body is JSON
};

struct PostOptions {
    long timeoutMs = 0;  // 0: none
    bool http10 = true;
    CURL* reuse = nullptr;  // a handle kept by the caller for keep-alive
};

inline std::size_t collect(char* p, std::size_t size, std::size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// libcurl's global set-up, once per test process, before the first transfer of any thread.
inline void curlReady()
{
    static const bool ready = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::atexit(curl_global_cleanup);
        return true;
    }();
    (void)ready;
}

// A handle for keep-alive transfers, after the global set-up.
using CurlHandle = std::unique_ptr<CURL, void (*)(CURL*)>;
inline CurlHandle newCurl()
{
    curlReady();
    return CurlHandle(curl_easy_init(), curl_easy_cleanup);
}

inline Reply post(const std::string& url, const Block& b, const PostOptions& opt = {})
{
    curlReady();
    Reply r;
    std::unique_ptr<CURL, void (*)(CURL*)> own(opt.reuse ? nullptr : curl_easy_init(), curl_easy_cleanup);
    CURL* c = opt.reuse ? opt.reuse : own.get();
    const std::string body = multipart(b);
    curl_slist* list = curl_slist_append(nullptr, ("Content-Type: multipart/form-data; boundary=" + kBoundary).c_str());
    for (const auto& h : b.headers)
        if (!h.second.empty())
            list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, opt.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, opt.timeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errs;
    if (!reader->parse(r.body.data(), r.body.data() + r.body.size(), &r.json, &errs))
        r.json = Json::Value();
    return r;
}

}  // namespace blocktest
