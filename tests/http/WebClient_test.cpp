// The libcurl transfer against a loopback server that records what was sent.
#include "Eventually.h"
#include "LoopbackHttpServer.h"
#include "network/http/CurlEasy.h"
#include "network/http/HttpHeader.h"
#include "network/http/NextConnection.h"
#include "network/http/WebClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Splits the head (everything before the blank line) at each CRLF; the first element is the
// request line. Without a blank line, the whole text is taken as the head.
std::vector<std::string> lines(const std::string& raw)
{
    std::vector<std::string> out;
    const size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    size_t pos = 0;
    while (pos <= head.size()) {
        const size_t next = head.find("\r\n", pos);
        out.push_back(head.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 2;
    }
    return out;
}

// Everything after the first blank line, or nothing when the head never ended.
std::string bodyOf(const std::string& raw)
{
    const size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Header lines of the request whose name (before ": ") is in names, in the order they were sent.
std::vector<std::string> namesSent(const std::string& raw)
{
    std::vector<std::string> out;
    const auto all = lines(raw);
    // Index 1 skips the request line; each name is the text before the first colon, or the whole
    // line if it has none.
    for (size_t i = 1; i < all.size(); ++i)
        out.push_back(all[i].substr(0, all[i].find(':')));
    return out;
}

bool hasLine(const std::string& raw, const std::string& line)
{
    for (const auto& l : lines(raw))
        if (l == line)
            return true;
    return false;
}

// Each test gets a new server on its own port, a new header and a new client, so queued replies
// and recorded requests never cross tests.
class WebClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A proxy from the environment would send loopback traffic elsewhere.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
    }

    void SetUp() override
    {
        // Tests set this shared flag, some from another thread, to stop the client.
        m_stop = std::make_shared<std::atomic<bool>>(false);
        m_client.setStoped(m_stop);
        // Only failed transfers reach entError, with libcurl's code; the HTTP status of an
        // answered request does not, as OnlyStatus200Succeeds shows.
        m_client.entError.connect([this](uint16_t code) { m_errors.push_back(code); });
    }

    void post(const std::string& body, int64_t bizLen)
    {
        // The body lives in the fixture so the pointer given to setPostData stays valid for the
        // whole request. The last argument is how many of the body's bytes are payload, the part
        // counted in the shares of entSend.
        m_body = body;
        m_client.setHead(&m_head);
        m_client.setPostData(reinterpret_cast<const uint8_t*>(m_body.data()), static_cast<int64_t>(m_body.size()),
                             bizLen);
    }

    LoopbackHttpServer m_server;
    HttpHeader m_head;
    WebClient m_client;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::vector<uint16_t> m_errors;
    std::string m_body;
};

TEST_F(WebClientTest, SendsHttp10PostWithSortedLinesAndNoExpectation)
{
    m_head.addParam("zeta", "last").addParam("Connection", "Close").setCookie("k=v").addParam("blockIndex", 3);
    post("0123456789", 10);
    // The server picks its reply only when a request arrives, so setting it after post but before
    // request is enough.
    m_server.setDefault({200, R"({"offset":0})", "", false});

    ASSERT_TRUE(m_client.request(m_server.url(), "", "agent"));
    EXPECT_EQ(m_client.getStatus(), 200u);
    EXPECT_EQ(m_client.getBody(), R"({"offset":0})");
    EXPECT_TRUE(m_errors.empty());

    const auto reqs = m_server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& raw = reqs[0];
    EXPECT_EQ(lines(raw).front(), "POST /upload HTTP/1.0");
    EXPECT_EQ(bodyOf(raw), "0123456789");
    EXPECT_TRUE(hasLine(raw, "Content-Length: 10"));
    EXPECT_TRUE(hasLine(raw, "Content-Type: multipart/form-data; boundary=" + HttpHeader::boundary()));
    EXPECT_TRUE(hasLine(raw, "Accept: */*"));
    EXPECT_TRUE(hasLine(raw, "blockIndex: 3"));
    // The loopback server never answers 100 Continue, so the body must follow the head at once.
    EXPECT_EQ(raw.find("Expect"), std::string::npos);
    EXPECT_EQ(raw.find("100-continue"), std::string::npos);
    EXPECT_EQ(raw.find("User-Agent"), std::string::npos);

    // Our own lines go out in byte order of their names.
    std::vector<std::string> ours;
    // libcurl adds lines of its own, such as Host and Content-Length, so only the names that
    // m_head holds are compared for order.
    for (const auto& name : namesSent(raw))
        if (m_head.params().count(name))
            ours.push_back(name);
    const std::vector<std::string> expected = {"Accept", "Connection", "Content-Type", "Cookie", "blockIndex", "zeta"};
    EXPECT_EQ(ours, expected);
}

// Every status other than 200 makes request return false, yet the status and body are still filled
// in and entError stays silent, since the transfer itself worked.
TEST_F(WebClientTest, OnlyStatus200Succeeds)
{
    struct Case { int status; const char* body; bool ok; };
    const Case cases[] = {{200, "", true}, {201, "made", false}, {204, "", false}, {404, "nope", false},
                          {500, "boom", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        WebClient client;
        client.setStoped(m_stop);
        bool errorRaised = false;
        client.entError.connect([&](uint16_t) { errorRaised = true; });
        const std::string body = "x";
        client.setPostData(reinterpret_cast<const uint8_t*>(body.data()), 1, 1);
        client.setHead(&m_head);
        // Each case takes exactly one queued reply, so the queue is empty again when the loop
        // ends.
        m_server.queue({c.status, c.body, "", false});
        EXPECT_EQ(client.request(m_server.url(), "", ""), c.ok);
        EXPECT_EQ(client.getStatus(), static_cast<uint64_t>(c.status));
        EXPECT_EQ(client.getBody(), c.body);
        EXPECT_FALSE(errorRaised);
    }
}

TEST_F(WebClientTest, ResponseHeadersKeepFirstArrivalAndLastColonPiece)
{
    post("x", 1);
    m_server.setDefault({200, "", "Date: Tue, 02 Jan 2024 10:20:30 GMT\r\nX-Dup: first\r\nX-Dup: second\r\n", false});
    ASSERT_TRUE(m_client.request(m_server.url(), "", ""));
    // A value holding colons keeps only what follows its last colon, without the leading space.
    EXPECT_EQ(m_client.getHead("Date"), "30 GMT");
    // Of two lines with the same name, the first one received is kept.
    EXPECT_EQ(m_client.getHead("X-Dup"), "first");
    EXPECT_EQ(m_client.getHead("Missing"), "");
    // getHeads lists name:value pairs joined by newlines, in byte order of the names, and includes
    // the Content-Length the server adds to every reply.
    EXPECT_EQ(m_client.getHeads(), "Content-Length:0\nDate:30 GMT\nX-Dup:first");
}

TEST_F(WebClientTest, RefusedConnectionRaisesCurlCode)
{
    int port = 0;
    {
        // Destroying the server closes its listening socket, so the port refuses connections and
        // is unlikely to have been taken by anything else yet.
        LoopbackHttpServer gone;  // a port that was free a moment ago and now has no listener
        port = gone.port();
    }
    post("x", 1);
    EXPECT_FALSE(m_client.request("http://127.0.0.1:" + std::to_string(port) + "/", "", ""));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], CURLE_COULDNT_CONNECT);
    // The status stays 0 when no answer was received at all.
    EXPECT_EQ(m_client.getStatus(), 0u);
}

TEST_F(WebClientTest, OnlyWebAddressesAreReached)
{
    post("x", 1);
    // The file scheme fails with CURLE_UNSUPPORTED_PROTOCOL, raised through entError, and no body
    // is read.
    EXPECT_FALSE(m_client.request("file:///etc/hostname", "", ""));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(m_client.getBody(), "");
}

TEST_F(WebClientTest, StopBeforeRequestSendsNothing)
{
    post("x", 1);
    m_stop->store(true);
    // With the flag already set, request returns false without connecting and without raising any
    // error.
    EXPECT_FALSE(m_client.request(m_server.url(), "", ""));
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(WebClientTest, StopFromAnotherThreadAbortsRunningTransfer)
{
    post("x", 1);
    m_server.setDefault({200, "", "", true});
    // Stopped once the server holds the request, while the transfer waits for its answer.
    std::thread stopper([this, stop = m_stop] {
        // Waiting until the server has recorded the request makes sure the stop arrives during the
        // transfer, not before it starts.
        eventually([this] { return !m_server.requests().empty(); }, 5000);
        stop->store(true);
    });
    const auto t0 = Clock::now();
    const bool ok = m_client.request(m_server.url(), "", "");
    const double took = secondsSince(t0);
    stopper.join();
    EXPECT_FALSE(ok);
    // Three seconds is far below the low-speed abort, so the stop, not the timeout, ended the
    // transfer.
    EXPECT_LT(took, 3.0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], CURLE_ABORTED_BY_CALLBACK);
}

TEST_F(WebClientTest, StalledServerIsAbandonedAfterTheLowSpeedTime)
{
    // Five seconds instead of the agent's thirty, so the test stays quick.
    struct LowSpeedFor5s {
        LowSpeedFor5s() { WebClient::setLowSpeed(WebClient::kLowSpeedBytes, 5); }
        // The low-speed setting is static and shared by every client, so the destructor puts it
        // back even when an assertion ends the test early.
        ~LowSpeedFor5s() { WebClient::setLowSpeed(WebClient::kLowSpeedBytes, WebClient::kLowSpeedSeconds); }
    } lowSpeed;
    post("x", 1);
    m_server.setDefault({200, "", "", true});
    const auto t0 = Clock::now();
    EXPECT_FALSE(m_client.request(m_server.url(), "", ""));
    const double took = secondsSince(t0);
    // The lower bound shows that the abort waited for the whole low-speed window rather than
    // failing at the first silent moment.
    EXPECT_GE(took, 4.0);
    EXPECT_LE(took, 10.0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], CURLE_OPERATION_TIMEDOUT);
}

TEST_F(WebClientTest, Request2HasNoLowSpeedAbortAndRaisesNoError)
{
    post("x", 1);
    m_server.setDefault({200, "", "", true});
    // Stopped once the server holds the request, while the transfer waits for its answer.
    std::thread stopper([this, stop = m_stop] {
        eventually([this] { return !m_server.requests().empty(); }, 5000);
        stop->store(true);
    });
    // request2 ends only because of the stop; its failure goes to errCode instead of entError.
    EXPECT_FALSE(m_client.request2(m_server.url()));
    stopper.join();
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_client.errCode(), static_cast<uint64_t>(CURLE_ABORTED_BY_CALLBACK));
}

// Drives the body accounting directly, in pieces of the caller's choosing.
class ProbeClient : public WebClient {
public:
    using WebClient::beginSend;
    using WebClient::onReadBody;
    using WebClient::onSeekBody;
};

// Of the 1000 bytes, the last 800 are payload and the first 200 are envelope, so the first read of
// 300 carries 100 bytes of payload and the next two carry 300 and 400. Each event gives the
// running total, the piece's length and its payload share.
TEST(WebClientShares, EnvelopeBytesCountBeforePayload)
{
    const std::string body(1000, 'b');
    ProbeClient c;
    c.setPostData(reinterpret_cast<const uint8_t*>(body.data()), 1000, 800);
    std::vector<std::vector<uint64_t>> seen;
    c.entSend.connect([&](uint64_t total, uint64_t len, uint64_t share) { seen.push_back({total, len, share}); });
    c.beginSend();
    char buf[400];
    EXPECT_EQ(c.onReadBody(buf, 300), 300u);
    EXPECT_EQ(c.onReadBody(buf, 300), 300u);
    EXPECT_EQ(c.onReadBody(buf, 400), 400u);
    // At the end of the body, a read returns 0 and raises no event.
    EXPECT_EQ(c.onReadBody(buf, 400), 0u);
    const std::vector<std::vector<uint64_t>> expected = {{300, 300, 100}, {600, 300, 300}, {1000, 400, 400}};
    EXPECT_EQ(seen, expected);

    // A rewind resends bytes but does not count their payload again.
    seen.clear();
    ASSERT_TRUE(c.onSeekBody(0));
    EXPECT_EQ(c.onReadBody(buf, 400), 400u);
    EXPECT_EQ(seen.back()[2], 0u);
    // Seeking past the end of the 1000-byte body is refused.
    EXPECT_FALSE(c.onSeekBody(1001));
}

TEST_F(WebClientTest, SharesOfARealTransferAddUpToThePayload)
{
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 + 7);
    post(body, 250000);
    uint64_t shares = 0, lens = 0, last = 0;
    m_client.entSend.connect([&](uint64_t total, uint64_t len, uint64_t share) {
        shares += share;
        lens += len;
        last = total;
    });
    ASSERT_TRUE(m_client.request(m_server.url(), "", ""));
    // However many pieces libcurl reads, the shares add up to the payload and the lengths to the
    // whole body, and the last total equals the body's size.
    EXPECT_EQ(shares, 250000u);
    EXPECT_EQ(lens, 300000u);
    EXPECT_EQ(last, 300000u);
    EXPECT_EQ(bodyOf(m_server.requests().at(0)), body);
}

TEST_F(WebClientTest, BasicAuthenticationAfterChallenge)
{
    post("secret body", 6);
    // The password holds a colon and is joined after "user:" as it stands.
    m_client.setAuth("basic", "user", "pa:ss");
    uint64_t shares = 0;
    m_client.entSend.connect([&](uint64_t, uint64_t, uint64_t share) { shares += share; });
    // The first request is met with a challenge; libcurl then rewinds and resends the body with
    // credentials, yet the payload is counted once, as 6 bytes.
    m_server.queue({401, "", "WWW-Authenticate: Basic realm=\"up\"\r\n", false});
    m_server.queue({200, "ok", "", false});
    ASSERT_TRUE(m_client.request(m_server.url(), "", ""));

    const auto reqs = m_server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // base64("user:pa:ss")
    EXPECT_TRUE(hasLine(reqs[1], "Authorization: Basic dXNlcjpwYTpzcw==")) << reqs[1];
    EXPECT_EQ(bodyOf(reqs[1]), "secret body");
    EXPECT_EQ(shares, 6u);
}

TEST_F(WebClientTest, ProxyGetsTheAbsoluteUrlAndCredentials)
{
    post("x", 1);
    // With a proxy set, libcurl connects to the proxy (here the loopback server) and puts the
    // absolute URL in the request line; the .invalid host itself is never contacted.
    m_client.setProxy("http://127.0.0.1:" + std::to_string(m_server.port()), "pu:pp");
    ASSERT_TRUE(m_client.request("http://upload.invalid/blocks", "", ""));
    const auto reqs = m_server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(lines(reqs[0]).front(), "POST http://upload.invalid/blocks HTTP/1.0");
    EXPECT_TRUE(hasLine(reqs[0], "Proxy-Authorization: Basic cHU6cHA=")) << reqs[0];
}

}  // namespace

// A body in three pieces reads as their concatenation whatever the sizes libcurl asks for, and
// a rewind (authentication) may land inside any piece.
TEST(WebClientShares, PiecesReadAsOneBody)
{
    // seekTo is an offset into the whole body. With a head of 5, data of 37 and a tail of 5 bytes,
    // steps of 7 cross the first seam at 5 and the second at 42, and a seek to 3 lands in the
    // head; in the other rows, 50 lands in the data, and 5 and 4 land in the tail.
    struct Row {
        const char* name;
        std::string head, data, tail;
        size_t step;
        int64_t seekTo;
    };
    const Row rows[] = {
        {"steps straddle both seams", "HEAD-", std::string(37, 'd'), "-TAIL", 7, 3},
        {"one step takes everything", "h", std::string(100, 'x'), "t", 4096, 50},
        {"empty payload", "head", std::string(), "tail", 3, 5},
        {"byte by byte", "ab", "cd", "ef", 1, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string whole = r.head + r.data + r.tail;
        ProbeClient c;
        // The last argument counts all of data as payload, so the shares must sum to its size,
        // while the head and tail count as envelope.
        c.setPostPieces(r.head, reinterpret_cast<const uint8_t*>(r.data.data()), static_cast<int64_t>(r.data.size()),
                        r.tail, static_cast<int64_t>(r.data.size()));
        uint64_t shares = 0;
        c.entSend.connect([&](uint64_t, uint64_t, uint64_t share) { shares += share; });
        c.beginSend();
        auto readAll = [&c, &r] {
            std::string got;
            std::vector<char> buf(r.step);
            // Reads until onReadBody returns 0 at the end of the body.
            for (size_t n; (n = c.onReadBody(buf.data(), buf.size())) > 0;)
                got.append(buf.data(), n);
            return got;
        };
        EXPECT_EQ(readAll(), whole);
        EXPECT_EQ(shares, r.data.size());
        ASSERT_TRUE(c.onSeekBody(r.seekTo));
        EXPECT_EQ(readAll(), whole.substr(static_cast<size_t>(r.seekTo)));
        EXPECT_EQ(shares, r.data.size()) << "resent bytes count once";
    }
}

TEST_F(WebClientTest, PiecesGoOutAsOneBodyWithItsLength)
{
    const std::string head = "--head--\r\n", tail = "\r\n--tail--\r\n";
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + 1);
    m_client.setHead(&m_head);
    m_client.setPostPieces(head, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()), tail,
                           static_cast<int64_t>(data.size()));
    ASSERT_TRUE(m_client.request(m_server.url(), "", ""));
    const std::string raw = m_server.requests().at(0);
    // Content-Length is the sum of the three pieces: 10 + 200000 + 12 = 200022 bytes.
    EXPECT_TRUE(hasLine(raw, "Content-Length: " + std::to_string(head.size() + data.size() + tail.size())));
    EXPECT_EQ(bodyOf(raw), head + data + tail);
}

// The blocks of a run share one handle: each request still has a connection of its own, and
// nothing of one request (lines, credentials, body) is carried into the next.
TEST(WebClientLentHandle, EachRequestStartsAfreshOnItsOwnConnection)
{
    LoopbackHttpServer server;
    // The server closes every connection after its answer, so the challenged request, its retry
    // and c2's request take three connections.
    server.setDefault({200, "ok", "Connection: keep-alive\r\n", false});
    CurlEasy handle;
    const std::string first = "first body", second = "second";

    HttpHeader head1;
    head1.addParam("Connection", "Close").addParam("only-first", "1");
    WebClient c1;
    // setHandle returns the client, so setAuth can be chained onto it.
    c1.setHandle(&handle).setAuth("basic", "user", "pw");
    c1.setHead(&head1);
    c1.setPostData(reinterpret_cast<const uint8_t*>(first.data()), static_cast<int64_t>(first.size()), 1);
    server.queue({401, "", "WWW-Authenticate: Basic realm=\"up\"\r\n", false});
    ASSERT_TRUE(c1.request(server.url(), "", ""));

    HttpHeader head2;
    head2.addParam("Connection", "Close");
    WebClient c2;
    c2.setHandle(&handle);
    c2.setHead(&head2);
    c2.setPostData(reinterpret_cast<const uint8_t*>(second.data()), static_cast<int64_t>(second.size()), 1);
    // c2 sets no credentials and fewer header lines on the same handle; the checks below expect
    // neither c1's credentials nor its lines to carry over.
    ASSERT_TRUE(c2.request(server.url("/other"), "", ""));

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(server.connections(), 3);
    EXPECT_TRUE(hasLine(reqs[1], "Authorization: Basic dXNlcjpwdw==")) << reqs[1];
    const std::string& last = reqs[2];
    EXPECT_EQ(lines(last).front(), "POST /other HTTP/1.0");
    EXPECT_EQ(last.find("only-first"), std::string::npos) << last;
    EXPECT_EQ(last.find("Authorization"), std::string::npos) << last;
    EXPECT_EQ(bodyOf(last), second);
}

// Blocks sent one after another on connections of their own: the next one's connection is
// opened while the current block travels, and used only while the server still holds it open.
TEST(WebClientNextConnection, TheNextConnectionIsOpenedEarlyAndUsedOnlyWhileTheServerKeepsIt)
{
    struct Row {
        const char* name;
        bool anotherFollows;  // what the first request is told
        int idleCloseMs;      // the server drops a silent connection after this (0: never)
        int handedOver;       // connections the second request got ready-made
        int connections;      // the server's count once both requests are done
    };
    // When another request is announced, a connection is opened early and handed to the next
    // request, so two connections serve two requests. Without the announcement, the second request
    // opens its own. When the server drops the early connection after 50 ms, the second request
    // connects again, making three.
    const Row rows[] = {
        {"opened during the first request and used by the second", true, 0, 1, 2},
        {"nothing opened after the last request of a series", false, 0, 0, 2},
        {"dropped by the server meanwhile: the second connects anew", true, 50, 0, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server;
        server.setIdleClose(row.idleCloseMs);
        NextConnection next;
        const std::string bodies[] = {"first block", "second block"};
        for (int i = 0; i < 2; ++i) {
            HttpHeader head;
            head.addParam("Connection", "Close");
            WebClient client;
            client.setHead(&head);
            // Only the first request may announce a follower; the second is always the last of its
            // series.
            client.setNextConnection(&next, i == 0 && row.anotherFollows);
            client.setPostData(reinterpret_cast<const uint8_t*>(bodies[i].data()),
                               static_cast<int64_t>(bodies[i].size()), static_cast<int64_t>(bodies[i].size()));
            ASSERT_TRUE(client.request(server.url(), "", ""));
            if (i == 0 && row.anotherFollows) {
                // The server accepts one connection at a time, so a count of 2 means it has closed
                // the first request's connection and accepted the early one before the second
                // request starts.
                ASSERT_TRUE(eventually([&] { return server.connections() == 2; }, 2000));
                if (row.idleCloseMs > 0) {
                    // Waiting for the idle drop makes the second request find the early connection
                    // already closed by the server.
                    ASSERT_TRUE(eventually([&] { return server.idleClosed() == 1; }, 2000));
                }
            }
        }
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(bodyOf(reqs[1]), bodies[1]);
        EXPECT_EQ(lines(reqs[1]).front(), "POST /upload HTTP/1.0");
        EXPECT_EQ(next.handedOver(), row.handedOver);
        EXPECT_EQ(server.connections(), row.connections);
    }
}
