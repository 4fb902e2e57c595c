// One HTTP transfer through libcurl's easy interface: the block upload's POST.
#pragma once
#include "network/http/HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CurlEasy;
class NextConnection;

// Each request uses its own easy handle (or one lent by the caller for a series of requests on
// one thread) and its own header list, so clients on different threads never share transfer
// state. By default every request is HTTP/1.0 and ends its connection; with setKeepConnection
// it is HTTP/1.1 and leaves the connection open on the lent handle for the next request. TLS
// certificates are verified against the system store unless setTlsInsecure(true) was called
// for the process. Request bodies go out no faster than the agent's upload cap (SpeedLimiter).
class WebClient : public HttpRequest {
public:
    WebClient() = default;
    ~WebClient() override = default;

    // The header is not owned and must outlive request().
    HttpRequest& setHead(HttpHeader* head) override;
    using HttpRequest::setHead;
    // True only when the transfer completed with status 200. Libcurl failures raise entError.
    bool request(const std::string& url, const std::string& filePath, const std::string& agent) override;
    // Requests are stopped through the shared stop flag, not through this.
    void stop() override;
    // The same transfer without the low-speed abort and proxy, and without entError.
    virtual bool request2(const std::string& url);

    // The libcurl result of the last failed transfer, 0 if none failed.
    uint64_t errCode() const { return m_errCode; }
    // Why the last transfer failed, in libcurl's words ("" when it did not).
    const std::string& errorText() const { return m_errText; }
    // The most of an answer's body that is read; a longer one fails the transfer.
    static constexpr size_t kMaxAnswer = 1024 * 1024;
    // True when the last transfer failed because the answer was longer than kMaxAnswer.
    bool answerTooLarge() const { return m_answerTooLarge; }
    WebClient& setAuth(const std::string& auth, const std::string& name, const std::string& pass);
    // Requests then run on this handle instead of one of their own. Not owned; it must outlive
    // request() and belong to the calling thread while it runs.
    WebClient& setHandle(CurlEasy* handle)
    {
        m_handle = handle;
        return *this;
    }

    // HTTP/1.1 with the connection left open for the next request on the same handle (a lent
    // one): a server that closes it anyway simply gets a new one next time.
    WebClient& setKeepConnection(bool keep)
    {
        m_keepConnection = keep;
        return *this;
    }

    // Connections come through this run's NextConnection (not owned; it must outlive
    // request()); when another request of the run follows this one, the next connection is
    // opened once this request's body is handed over.
    WebClient& setNextConnection(NextConnection* next, bool anotherFollows)
    {
        m_next = next;
        m_anotherFollows = anotherFollows;
        return *this;
    }

    // Process-wide: turns certificate and host name checks off, for self-signed test servers.
    static void setTlsInsecure(bool insecure);
    static bool tlsInsecure();
    // A transfer that moves fewer bytes a second than this, for this many seconds in a row,
    // fails ("Operation too slow..."): a server that drips its reading would otherwise hold the
    // task, and its slot, for ever. Process-wide.
    static constexpr long kLowSpeedBytes = 1024;
    static constexpr long kLowSpeedSeconds = 30;
    static void setLowSpeed(long bytesPerSecond, long seconds);

    // "" for none, "ntlm" for NTLM only, anything else for whatever scheme the server offers.
    std::string m_auth;
    std::string m_authName;
    std::string m_authPass;

protected:
    // Libcurl's callbacks land here; protected so that the byte accounting can be driven directly.
    void beginSend();
    // Libcurl's value for "abort the transfer" from the body's read callback.
    static const size_t kReadAbort;
    size_t onReadBody(char* buffer, size_t max);
    bool onSeekBody(int64_t offset);
    size_t onWriteBody(const char* data, size_t len);
    void onHeaderLine(const char* data, size_t len);
    bool onProgress() const { return stopRequested(); }
    // The whole body handed over at once (it went out with the request's header lines).
    void onWholeBodySent();

private:
    friend struct WebClientCallbacks;
    bool perform(const std::string& url, bool full);
    // Counts len more body bytes as handed over and tells the listeners.
    void countSent(int64_t len);
    // Whether the body goes out in the same write as the header lines (see perform).
    bool bodyWithHead(bool full) const;

    uint64_t m_errCode = 0;
    std::string m_errText;
    bool m_answerTooLarge = false;
    int64_t m_sendTotal = 0;
    int64_t m_sendBizTotal = 0;
    int64_t m_sendHigh = 0;  // end of the furthest piece reported, so a resend is not counted twice
    HttpHeader* m_headReq = nullptr;
    CurlEasy* m_handle = nullptr;
    bool m_keepConnection = false;
    NextConnection* m_next = nullptr;
    bool m_anotherFollows = false;
    int m_handedSocket = -1;  // the connected socket NextConnection gave this transfer
    std::string m_wholeBody;  // the pieces in one buffer, when bodyWithHead()
};
