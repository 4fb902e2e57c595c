// One ready block as the server sees it: the header lines and the form around the block's
// bytes, posted through the HTTP client, and the server's answer judged.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "component/BlockSource.h"

class AppConfig;
class CurlEasy;
class FileData;
class HttpHeader;
class NextConnection;

// One request maker per run of one file. post() may be called from several threads at once
// (the lanes of a run with blocks in flight), each with a handle of its own; the callbacks are
// then called from each of them.
class BlockRequest {
public:
    // How the server's answer is judged.
    struct Verdict {
        bool stored = false;
        uint16_t code = 0;
        std::string msg;
        Json::Value fields;  // the first block's "fields" object, null when absent
    };
    // curlCode: the mapped code of a failed transfer, or negative when the transfer completed.
    static Verdict judge(int curlCode, uint64_t status, const std::string& body, int64_t blockOffset,
                         bool firstBlock);
    // A field that may travel as a header line of its own.
    static bool headerSafe(const std::string& name, const std::string& value);
    // The block's error code for a libcurl result code.
    static uint16_t curlToCode(int curlCode);

    // file: the record whose blocks go; fields: extra header lines (the record's fields: not
    // owned, may be null); cfg: the settings, read for every block; stop: the run's stop flag;
    // keep: blocks go on kept connections (HTTP/1.1) instead of one connection each.
    BlockRequest(std::shared_ptr<FileData> file, const std::map<std::string, std::string>* fields,
                 std::shared_ptr<const AppConfig> cfg, std::shared_ptr<std::atomic<bool>> stop, bool keep);
    ~BlockRequest();
    BlockRequest(const BlockRequest&) = delete;
    BlockRequest& operator=(const BlockRequest&) = delete;

    // Body bytes handed to the network: (total so far, this piece, this piece's payload share).
    std::function<void(uint64_t, uint64_t, uint64_t)> onSent;
    // The transfer failed: called at once, before post() returns with the mapped code.
    std::function<void()> onTransferFailed;

    // What a block travels on: the handle and, for blocks sent one after another on connections
    // of their own, the connection opened for the next block while this one travels.
    struct Route {
        CurlEasy* handle = nullptr;
        NextConnection* next = nullptr;  // null outside such a series
        bool anotherFollows = false;     // a block of the series comes after this one
    };

    // The header lines of block body of blockCount (besides those libcurl writes); lenSvrAfter:
    // what the server holds once this block is stored.
    void headerOf(const BlockSource::Body& body, int32_t blockCount, int64_t lenSvrAfter, HttpHeader& head) const;

    // Posts body, a ready block, by route and judges the answer. True when the server stored
    // it; the first block's "fields" are then merged into the record. Otherwise code and msg say
    // why. Throws only what the client and the allocator throw.
    bool post(const BlockSource::Body& body, int32_t blockCount, int64_t lenSvrAfter, const Route& route,
              uint16_t& code, std::string& msg) const;

private:
    bool stopped() const { return m_stoped && m_stoped->load(); }

    const std::shared_ptr<FileData> m_file;
    const std::map<std::string, std::string>* const m_fields;
    const std::shared_ptr<const AppConfig> m_cfg;
    const std::shared_ptr<std::atomic<bool>> m_stoped;
    const bool m_keep;
    // The block goes out from its own buffer, between the form's head and tail. Those depend
    // only on the record's paths and the process's boundary, so they are made once per run.
    bool m_formGood = false;
    std::string m_formHead, m_formTail;
};
