// Base of an HTTP request: its signals, stop flag, method, body and what came back.
#pragma once
#include "utils/ListenerList.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class HttpHeader;

// A request belongs to the thread that performs it; only the stop flag is shared with others.
// Signals run synchronously on that thread.
class HttpRequest {
public:
    HttpRequest() = default;
    virtual ~HttpRequest() = default;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Raised with the transfer library's result code when a transfer fails.
    ListenerList<uint16_t> entError;
    // (body bytes handed over so far, this piece's length, this piece's payload share)
    ListenerList<uint64_t, uint64_t, uint64_t> entSend;
    ListenerList<uint64_t> entProcess;

    virtual HttpRequest& setHead(HttpHeader* head);
    // filePath and agent are accepted for the callers' sake and not used.
    virtual bool request(const std::string& url, const std::string& filePath, const std::string& agent);
    virtual void stop();

    // The body is not copied: data must stay valid until request returns. bizLen of the
    // len bytes are payload; the rest (at the front) is envelope.
    HttpRequest& setPostData(const uint8_t* data, int64_t len, int64_t bizLen);
    // The body as head, data and tail sent one after another, none of them copied; all three
    // must stay valid until request returns. bizLen counts as setPostData's does (of the whole).
    HttpRequest& setPostPieces(const std::string& head, const uint8_t* data, int64_t len, const std::string& tail,
                               int64_t bizLen);
    HttpRequest& setStoped(std::shared_ptr<std::atomic<bool>> stoped);
    HttpRequest& setHead(const std::string& head);
    HttpRequest& setMethod(const std::string& method);
    // At least 131072.
    HttpRequest& setBlockSize(int32_t size);
    HttpRequest& setProxy(const std::string& url, const std::string& userPwd);

    uint64_t getStatus() const { return m_httpState; }
    const std::string& getBody() const { return m_response; }
    // One response header value, "" when absent.
    std::string getHead(const std::string& name) const;
    // "name:value" pairs joined by line feeds, in name order.
    std::string getHeads() const;

protected:
    bool stopRequested() const { return m_stoped && m_stoped->load(); }

    uint64_t m_httpState = 0;
    std::string m_response;
    std::string m_head;
    std::map<std::string, std::string> m_heads;
    std::shared_ptr<std::atomic<bool>> m_stoped;
    std::string m_method = "POST";
    struct BodyPiece {
        const uint8_t* data = nullptr;
        int64_t len = 0;
    };
    // The body in order; unused pieces are empty. m_contentLen is their sum.
    BodyPiece m_pieces[3];
    int64_t m_contentLen = 0;
    int64_t m_bizLen = 0;
    int32_t m_blockSize = 131072;

public:
    std::string m_proxyUrl;
    std::string m_proxyPwd;
};
