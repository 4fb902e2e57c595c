#include "network/http/WebClient.h"

#include "network/http/CurlEasy.h"
#include "network/http/HttpHeader.h"
#include "network/http/NextConnection.h"
#include "network/http/SpeedLimiter.h"

#include <boost/algorithm/string/predicate.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {
std::atomic<bool> g_tlsInsecure{false};
std::atomic<long> g_lowSpeedBytes{WebClient::kLowSpeedBytes};
std::atomic<long> g_lowSpeedSeconds{WebClient::kLowSpeedSeconds};

constexpr curl_off_t kLibraryUploadBuffer = 64 * 1024;
constexpr curl_off_t kLargestUploadBuffer = 512 * 1024;
// Bodies below this go out in one write with the header lines (the library's own bound for that
// is 64 KiB; the copy into one buffer stays small beside it).
constexpr int64_t kLargestBodyWithHead = 32 * 1024;
// More transfers than the agent ever runs at once: 32 task slots, 10 workers of a folder task
// and up to 8 blocks in flight each leave this far above what happens.
constexpr int64_t kMostCappedTransfers = 512;

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
}  // namespace

struct WebClientCallbacks {
    static size_t read(char* buffer, size_t size, size_t n, void* self)
    {
        return static_cast<WebClient*>(self)->onReadBody(buffer, size * n);
    }
    static size_t write(char* data, size_t size, size_t n, void* self)
    {
        return static_cast<WebClient*>(self)->onWriteBody(data, size * n);
    }
    static size_t header(char* data, size_t size, size_t n, void* self)
    {
        static_cast<WebClient*>(self)->onHeaderLine(data, size * n);
        return size * n;
    }
    static int seek(void* self, curl_off_t offset, int origin)
    {
        if (origin != SEEK_SET)
            return CURL_SEEKFUNC_CANTSEEK;
        return static_cast<WebClient*>(self)->onSeekBody(static_cast<int64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                                       : CURL_SEEKFUNC_FAIL;
    }
    static int prereq(void* self, char*, char*, int, int)
    {
        static_cast<WebClient*>(self)->onWholeBodySent();
        return CURL_PREREQFUNC_OK;
    }
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<WebClient*>(self)->onProgress() ? 1 : 0;
    }
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* a)
    {
        auto* client = static_cast<WebClient*>(self);
        bool connected = false;
        const int fd = client->m_next->socketFor(a->family, a->socktype, a->protocol, &a->addr, a->addrlen, connected);
        if (connected)
            client->m_handedSocket = fd;
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }
    static int socketOptions(void* self, curl_socket_t fd, curlsocktype)
    {
        return fd == static_cast<WebClient*>(self)->m_handedSocket ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
    }
};

const size_t WebClient::kReadAbort = CURL_READFUNC_ABORT;

void WebClient::setTlsInsecure(bool insecure)
{
    g_tlsInsecure.store(insecure);
}

bool WebClient::tlsInsecure()
{
    return g_tlsInsecure.load();
}

void WebClient::setLowSpeed(long bytesPerSecond, long seconds)
{
    g_lowSpeedBytes.store(std::max(1L, bytesPerSecond));
    g_lowSpeedSeconds.store(std::max(1L, seconds));
}

HttpRequest& WebClient::setHead(HttpHeader* head)
{
    m_headReq = head;
    return *this;
}

void WebClient::stop() {}

WebClient& WebClient::setAuth(const std::string& auth, const std::string& name, const std::string& pass)
{
    m_auth = auth;
    m_authName = name;
    m_authPass = pass;
    return *this;
}

bool WebClient::request(const std::string& url, const std::string&, const std::string&)
{
    return perform(url, true);
}

bool WebClient::request2(const std::string& url)
{
    return perform(url, false);
}

void WebClient::beginSend()
{
    m_sendTotal = 0;
    m_sendHigh = 0;
    // Zero or negative: the envelope bytes at the front are counted up to 0 before payload counts.
    m_sendBizTotal = m_bizLen - m_contentLen;
}

bool WebClient::onSeekBody(int64_t offset)
{
    if (offset < 0 || offset > m_contentLen)
        return false;
    m_sendTotal = offset;
    m_sendBizTotal = m_bizLen - m_contentLen + offset;
    return true;
}

size_t WebClient::onReadBody(char* buffer, size_t max)
{
    const int64_t left = m_contentLen - m_sendTotal;
    if (left <= 0 || max == 0)
        return 0;
    int64_t len = std::min<int64_t>(left, static_cast<int64_t>(std::min<size_t>(max, INT64_MAX)));
    // Under the agent's upload cap only what the bucket grants is handed over; libcurl asks
    // again for the rest. A stop during the wait ends the transfer.
    const size_t granted =
        SpeedLimiter::uploads().acquire(static_cast<size_t>(len), [this] { return stopRequested(); });
    if (granted == 0)
        return kReadAbort;
    len = std::min<int64_t>(len, static_cast<int64_t>(granted));
    // Straight from the pieces into libcurl's buffer: the block is never copied into a form.
    int64_t at = m_sendTotal, copied = 0;
    for (const BodyPiece& p : m_pieces) {
        if (copied == len)
            break;
        if (at >= p.len) {
            at -= p.len;
            continue;
        }
        const int64_t n = std::min(p.len - at, len - copied);
        std::memcpy(buffer + copied, p.data + at, static_cast<size_t>(n));
        copied += n;
        at = 0;
    }

    countSent(len);
    return static_cast<size_t>(len);
}

void WebClient::countSent(int64_t len)
{
    // The payload share is the part of this piece past the envelope that was not reported before:
    // after a rewind (a second pass for authentication) bytes are sent again but counted once.
    const int64_t end = m_sendTotal + len;
    const int64_t envelope = m_contentLen - m_bizLen;
    const int64_t from = std::max({m_sendTotal, m_sendHigh, envelope});
    const int64_t share = std::max<int64_t>(end - from, 0);
    m_sendBizTotal += len;
    m_sendTotal = end;
    // The whole body is with the library: the next request's connection can be made while
    // this one's last bytes travel and its answer comes back.
    if (m_next && m_anotherFollows && m_sendTotal == m_contentLen)
        m_next->open();
    m_sendHigh = std::max(m_sendHigh, end);
    entSend(static_cast<uint64_t>(m_sendTotal), static_cast<uint64_t>(len), static_cast<uint64_t>(share));
}

void WebClient::onWholeBodySent()
{
    // Called once per connection attempt; a body already counted is not counted again.
    if (m_sendTotal == 0 && m_contentLen > 0)
        countSent(m_contentLen);
}

bool WebClient::bodyWithHead(bool full) const
{
    // A small block's body in the same write as its header lines: one send and one segment
    // instead of two, and the server reads the request in one go. The bytes on the wire are the
    // same. Only where nothing needs the body in pieces: no upload cap (it hands bytes over as
    // the cap grants them), no authentication (a second pass may rewind it) and no next
    // request's connection to prepare while the last bytes go out.
    return full && m_contentLen > 0 && m_contentLen <= kLargestBodyWithHead && m_auth.empty() &&
           !(m_next && m_anotherFollows) &&
           SpeedLimiter::uploads().rate() <= 0 && boost::algorithm::iequals(m_method, "POST");
}

size_t WebClient::onWriteBody(const char* data, size_t len)
{
    // An upload server answers a block with a small JSON object; a flood is cut off here.
    if (m_response.size() + len > kMaxAnswer) {
        m_answerTooLarge = true;
        return 0;
    }
    m_response.append(data, len);
    return len;
}

void WebClient::onHeaderLine(const char* data, size_t len)
{
    std::string_view line(data, len);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // A value that holds colons keeps only its last piece ("Date: ... 10:20:30 GMT" gives "30 GMT").
    std::string_view value = line.substr(line.rfind(':') + 1);
    const char* blanks = " \t\n\v\f\r";
    const size_t from = value.find_first_not_of(blanks);
    if (from == std::string_view::npos)
        value = std::string_view();
    else
        value = value.substr(from, value.find_last_not_of(blanks) - from + 1);
    m_heads.emplace(std::string(line.substr(0, colon)), std::string(value));
}

bool WebClient::perform(const std::string& url, bool full)
{
    if (stopRequested())
        return false;
    beginSend();

    // Declared before the handle so that it is released after it. A lent handle keeps pointing
    // at the list after this call, but is reset before its next transfer.
    SlistPtr lines;
    EasyPtr own;
    CURL* h = nullptr;
    if (m_handle) {
        h = m_handle->fresh();
    } else {
        own.reset(curl_easy_init());
        h = own.get();
    }
    if (!h)
        return false;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // One connection per request, as with a handle of its own, even when a server offers to keep
    // it, unless it is asked for: then the handle keeps it for its next request.
    if (!m_keepConnection)
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Transfers run on worker threads; signals must not be used for name resolution time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The address comes from the page: a block goes to a web server and nowhere else (no file://).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

    const curl_off_t bodyLen = static_cast<curl_off_t>(std::max<int64_t>(m_contentLen, 0));
    if (boost::algorithm::iequals(m_method, "POST")) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, bodyLen);
    } else if (boost::algorithm::iequals(m_method, "PUT")) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, bodyLen);
    } else if (boost::algorithm::iequals(m_method, "GET")) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    // A large body goes out in larger writes than the library's 64 KiB, so the receiving side is
    // woken less often: on loopback, 64 KiB writes woke the server three to four times as often
    // and took a tenth longer per block. Half the body at most keeps the buffer small beside
    // the block it carries.
    if (bodyLen > 2 * kLibraryUploadBuffer)
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE,
                         static_cast<long>(std::min<curl_off_t>(bodyLen / 2, kLargestUploadBuffer)));

    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(m_keepConnection ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
    if (g_tlsInsecure.load()) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WebClientCallbacks::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (full) {
        // Under the agent's upload cap a transfer also waits for its share of the cap, which the
        // library cannot tell from a stalled server: the floor comes down to the share the
        // fewest a transfer gets with every possible transfer of the agent running at once.
        long lowSpeedBytes = g_lowSpeedBytes.load();
        const int64_t cap = SpeedLimiter::uploads().rate();
        if (cap > 0)
            lowSpeedBytes = std::max(1L, std::min<long>(lowSpeedBytes, static_cast<long>(cap / kMostCappedTransfers)));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, g_lowSpeedSeconds.load());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WebClientCallbacks::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WebClientCallbacks::header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    if (bodyWithHead(full)) {
        m_wholeBody.clear();
        m_wholeBody.reserve(static_cast<size_t>(m_contentLen));
        for (const BodyPiece& p : m_pieces)
            if (p.len > 0)
                m_wholeBody.append(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.len));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, m_wholeBody.data());
        // The bytes count as handed over once the connection is made, as with a read callback.
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &WebClientCallbacks::prereq);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    } else {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &WebClientCallbacks::read);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
    }
    if (m_next) {
        m_next->beginTransfer();
        m_handedSocket = -1;
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &WebClientCallbacks::openSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &WebClientCallbacks::socketOptions);
        curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    }
    // Authentication may need the body a second time.
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &WebClientCallbacks::seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, this);

    const std::string userPwd = m_authName + ":" + m_authPass;
    if (!m_auth.empty()) {
        const unsigned long scheme = boost::algorithm::iequals(m_auth, "ntlm") ? CURLAUTH_NTLM : CURLAUTH_ANY;
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, scheme);
        curl_easy_setopt(h, CURLOPT_USERPWD, userPwd.c_str());
    }
    if (full && !m_proxyUrl.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, m_proxyUrl.c_str());
        if (!m_proxyPwd.empty())
            curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, m_proxyPwd.c_str());
    }

    auto append = [&lines](const std::string& line) {
        curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
        if (!grown)
            return false;
        lines.release();
        lines.reset(grown);
        return true;
    };
    bool listOk = true;
    if (m_headReq) {
        // One buffer for every line: the list keeps copies of its own.
        std::string line;
        for (const auto& kv : m_headReq->params()) {
            line.assign(kv.first).append(": ").append(kv.second);
            listOk = listOk && append(line);
        }
    }
    // An empty Expect keeps libcurl from announcing 100-continue and waiting for the interim answer.
    listOk = listOk && append("Expect:");
    if (!listOk)
        return false;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    m_errText.clear();
    m_answerTooLarge = false;
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        m_errCode = static_cast<uint64_t>(rc);
        m_errText = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
        if (full)
            entError(static_cast<uint16_t>(rc));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_httpState = static_cast<uint64_t>(status);
    return status == 200;
}
