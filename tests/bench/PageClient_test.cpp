// The scan bench's page client: it must take in exactly what a browser takes in, and refuse
// what a browser refuses, or the bench would time something else. Frames come from a scripted
// peer on a loopback socket; the byte sequences are RFC 6455's examples (section 5.7) and the
// UTF-8 cases the Unicode Standard's table of well-formed sequences (3-7) and Markus Kuhn's
// decoder test draw the lines with.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>

#include "LoopbackListener.h"
#include "RawPageClient.h"
#include "Utf8Text.h"

namespace {

using Got = RawPageClient::Got;

// ---- UTF-8

struct Utf8Row {
    const char* what;
    std::string bytes;
    bool wellFormed;
};

const std::vector<Utf8Row> kUtf8Rows = {
    {"empty", "", true},
    {"ASCII", "scan_complete {\"files\":[]}", true},
    {"Greek (kosme)", "\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5", true},
    {"first two-byte U+0080", "\xc2\x80", true},
    {"first three-byte U+0800", "\xe0\xa0\x80", true},
    {"first four-byte U+10000", "\xf0\x90\x80\x80", true},
    {"last two-byte U+07FF", "\xdf\xbf", true},
    {"last three-byte U+FFFF", "\xef\xbf\xbf", true},
    {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", true},
    {"before the surrogates U+D7FF", "\xed\x9f\xbf", true},
    {"after the surrogates U+E000", "\xee\x80\x80", true},
    {"replacement character U+FFFD", "\xef\xbf\xbd", true},
    {"emoji U+1F600", "\xf0\x9f\x98\x80", true},
    {"lone continuation 0x80", "\x80", false},
    {"lone continuation 0xBF", "\xbf", false},
    {"overlong '/' in two bytes", "\xc0\xaf", false},
    {"overlong U+007F in two bytes (C1)", "\xc1\xbf", false},
    {"overlong '/' in three bytes", "\xe0\x80\xaf", false},
    {"overlong U+07FF in three bytes", "\xe0\x9f\xbf", false},
    {"overlong '/' in four bytes", "\xf0\x80\x80\xaf", false},
    {"overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", false},
    {"high surrogate U+D800", "\xed\xa0\x80", false},
    {"low surrogate U+DFFF", "\xed\xbf\xbf", false},
    {"above U+10FFFF", "\xf4\x90\x80\x80", false},
    {"five-byte form", "\xf8\x88\x80\x80\x80", false},
    {"six-byte form", "\xfc\x84\x80\x80\x80\x80", false},
    {"0xFE", "\xfe", false},
    {"0xFF", "\xff", false},
    {"two-byte cut short at the end", "abc\xc2", false},
    {"three-byte cut short at the end", "abc\xe0\xa0", false},
    {"four-byte cut short at the end", "abc\xf0\x90\x80", false},
    {"continuation missing before ASCII", "\xc2\x41", false},
    {"three-byte with ASCII in the middle", "\xe2\x41\x80", false},
};

TEST(Utf8Text, WellFormedSequencesAndEveryKindOfIllFormedOne)
{
    for (const Utf8Row& row : kUtf8Rows) {
        // Every row is checked twice: once alone and once with ASCII around it.
        EXPECT_EQ(utf8text::wellFormed(row.bytes.data(), row.bytes.size()), row.wellFormed) << row.what;
        // The same inside a run of ASCII long enough for the eight-byte steps on both sides.
        const std::string embedded = std::string(21, 'a') + row.bytes + std::string(19, 'b');
        EXPECT_EQ(utf8text::wellFormed(embedded.data(), embedded.size()), row.wellFormed) << row.what << " (embedded)";
    }
}

TEST(Utf8Text, AFaultIsFoundAtEveryOffsetOfTheEightByteSteps)
{
    // A stray byte at each place relative to the eight-byte steps over ASCII, and a valid
    // sequence there, which must not throw the steps out of line.
    for (size_t at = 0; at < 40; ++at) {
        std::string text(40, 'x');
        // 0xC0 can never start a well-formed sequence.
        text[at] = '\xc0';
        EXPECT_FALSE(utf8text::wellFormed(text.data(), text.size())) << "stray byte at " << at;
        std::string good(40, 'x');
        // Three bytes pushed in at each offset shift the rest of the text off its alignment, which
        // the scan must follow.
        good.insert(at, "\xe2\x82\xac");  // U+20AC
        EXPECT_TRUE(utf8text::wellFormed(good.data(), good.size())) << "euro sign at " << at;
        good.push_back('\x80');
        EXPECT_FALSE(utf8text::wellFormed(good.data(), good.size())) << "trailing continuation, euro sign at " << at;
    }
}

// ---- frames

// One connection's worth of a server: the handshake (with the right accept key unless told
// otherwise), then the scripted bytes at once, then it keeps what the client sends until the
// client goes. With endAfterScript it closes its side once the script is out.
class ScriptedPeer {
public:
    ScriptedPeer(std::string script, bool endAfterScript, std::string statusLine = "HTTP/1.1 101 Switching Protocols",
                 bool rightAccept = true)
    {
        // Serves a single connection and then ends.
        m_thread = std::thread([this, script, endAfterScript, statusLine, rightAccept] {
            const int fd = ::accept(m_listener.fd(), nullptr, nullptr);
            if (fd < 0)
                return;
            std::string request;
            char buf[4096];
            // Reads until the end of the headers; any bytes past the blank line are kept in
            // request but never looked at.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            const std::string keyName = "Sec-WebSocket-Key: ";
            const size_t at = request.find(keyName);
            // With no key header the accept value is made from an empty key.
            std::string key = at == std::string::npos ? "" : request.substr(at + keyName.size());
            key = key.substr(0, key.find("\r\n"));
            // Leaving out the GUID the protocol appends gives a wrong accept value for the same
            // key.
            const std::string joined = key + (rightAccept ? "258EAFA5-E914-47DA-95CA-C5AB0DC85B11" : "");
            unsigned char digest[20];
            websocketpp::sha1::calc(joined.data(), joined.size(), digest);
            // Headers and script go out as one buffer, so frames may arrive in the same read as
            // the handshake answer.
            const std::string answer = statusLine + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                                       websocketpp::base64_encode(digest, sizeof digest) + "\r\n\r\n" + script;
            size_t sent = 0;
            while (sent < answer.size()) {
                // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the
                // test process.
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            // Half-closing lets the client read end of stream after the script while it can still
            // send.
            if (endAfterScript)
                ::shutdown(fd, SHUT_WR);
            ssize_t n;
            // Runs until the client closes its socket, so the thread, and every join of it, waits
            // on the client going away.
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                m_received.append(buf, static_cast<size_t>(n));
            ::close(fd);
        });
    }
    // Blocks until the client has closed, so the client must be gone first; declaring it after the
    // peer does that.
    ~ScriptedPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string port() const { return std::to_string(m_listener.port()); }
    // What the client sent after its handshake; valid once the client is gone.
    std::string received()
    {
        // Call at most once, after the client is destroyed: it joins the thread.
        m_thread.join();
        return m_received;
    }

private:
    LoopbackListener m_listener;
    std::string m_received;
    std::thread m_thread;  // last: it uses the rest
};

// Each value becomes one char, so it should stay in 0 to 255.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// A single unfragmented text frame with a 64-bit length, as a server sends a large event.
std::string bigTextFrame(const std::string& payload)
{
    // 0x81 is a final text frame; length 127 (0x7f) says an eight-byte length follows.
    std::string frame = bytes({0x81, 0x7f});
    // The length is written most significant byte first, as the protocol orders it.
    for (int shift = 56; shift >= 0; shift -= 8)
        frame += static_cast<char>((static_cast<unsigned long long>(payload.size()) >> shift) & 0xff);
    return frame + payload;
}

struct Expect {
    Got got;
    std::string text;
};

struct FrameRow {
    const char* what;
    std::string script;
    // Filled by frameRows, one case per row.
    std::vector<Expect> expected;  // the results of next() in turn
};

std::vector<FrameRow> frameRows()
{
    const std::string hello = bytes({0x81, 0x05}) + "Hello";
    // The first fragment has no FIN bit (opcode 1); 0x80 is a final continuation.
    const std::string helLo = bytes({0x01, 0x03}) + "Hel" + bytes({0x80, 0x02}) + "lo";
    const std::string ping = bytes({0x89, 0x05}) + "Hello";
    // Length 126 (0x7e) means a 16-bit length follows; here 0x0100 = 256.
    const std::string binary256 = bytes({0x82, 0x7e, 0x01, 0x00}) + std::string(256, '\xff');
    // The eight length bytes spell 0x10000 = 65536.
    const std::string binary64k = bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}) + std::string(65536, '\xfe');
    std::string big;
    // Grows in whole records until the text holds at least 3 MiB (3 << 20 bytes), enough to need
    // the 64-bit length.
    while (big.size() < (3u << 20))
        big += "{\"nameLoc\":\"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5 f0000001.txt\",\"lenLoc\":400},";
    // 126 is the first length a 7-bit length field cannot hold, since the field only goes to 125.
    const std::string text126 = std::string(126, 'm');
    // After a close frame the Hello behind it is never reported, a masked frame from the server is
    // refused, and a stream that ends mid-frame counts as Closed, not Broken.
    return {
        {"a single text frame", hello, {{Got::Text, "Hello"}, {Got::Closed, ""}}},
        {"a message in two fragments", helLo, {{Got::Text, "Hello"}, {Got::Closed, ""}}},
        {"a ping between fragments", bytes({0x01, 0x03}) + "Hel" + ping + bytes({0x80, 0x02}) + "lo",
         {{Got::Text, "Hello"}, {Got::Closed, ""}}},
        {"binary messages (16- and 64-bit lengths) are passed over", binary256 + binary64k + hello,
         {{Got::Text, "Hello"}, {Got::Closed, ""}}},
        {"a 16-bit length just past the 7-bit ones", bytes({0x81, 0x7e, 0x00, 0x7e}) + text126,
         {{Got::Text, text126}, {Got::Closed, ""}}},
        {"a text of 3 MiB with a 64-bit length, then a small one", bigTextFrame(big) + hello,
         {{Got::Text, big}, {Got::Text, "Hello"}, {Got::Closed, ""}}},
        {"a character split between fragments", bytes({0x01, 0x01, 0xce, 0x80, 0x01, 0xba}),
         {{Got::Text, "\xce\xba"}, {Got::Closed, ""}}},
        {"text that is not UTF-8", bytes({0x81, 0x02, 0xc0, 0xaf}), {{Got::Broken, ""}}},
        {"a large text whose last byte is cut short", bigTextFrame(big + "\xc3"), {{Got::Broken, ""}}},
        {"a close frame", bytes({0x88, 0x02, 0x03, 0xe8}) + hello, {{Got::Closed, ""}}},
        {"a masked frame from the server", bytes({0x81, 0x85, 1, 2, 3, 4}) + "Iggmn", {{Got::Broken, ""}}},
        {"a continuation with nothing to continue", bytes({0x80, 0x02}) + "lo", {{Got::Broken, ""}}},
        {"a new message before the last fragment", bytes({0x01, 0x03}) + "Hel" + hello, {{Got::Broken, ""}}},
        {"the stream ends inside a frame", bytes({0x81, 0x05}) + "Hel", {{Got::Closed, ""}}},
    };
}

TEST(RawPageClient, TakesInWhatABrowserTakesInAndRefusesTheRest)
{
    for (const FrameRow& row : frameRows()) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer(row.script, true);
        RawPageClient client;
        std::string error;
        // One ten-second deadline covers the handshake and every read of the row.
        const auto deadline = RawPageClient::Clock::now() + std::chrono::seconds(10);
        ASSERT_TRUE(client.open(peer.port(), error, deadline)) << error;
        for (const Expect& e : row.expected) {
            RawPageClient::Message text;
            const Got got = client.next(text, deadline);
            // Cast to int so a mismatch prints as numbers.
            ASSERT_EQ(static_cast<int>(got), static_cast<int>(e.got)) << client.error();
            if (got == Got::Text) {
                EXPECT_TRUE(text.view() == e.text) << "a text of " << text.size() << " bytes, not " << e.text.size();
            }
        }
    }
}

TEST(RawPageClient, AnswersAPingWithAMaskedPongOfTheSamePayload)
{
    // The peer does not half-close, so it keeps collecting what the client sends until the client
    // is destroyed.
    ScriptedPeer peer(bytes({0x89, 0x05}) + "Hello" + bytes({0x81, 0x02}) + "ok", false);
    {
        RawPageClient client;
        std::string error;
        RawPageClient::Message text;
        const auto deadline = RawPageClient::Clock::now() + std::chrono::seconds(10);
        ASSERT_TRUE(client.open(peer.port(), error, deadline)) << error;
        ASSERT_EQ(static_cast<int>(client.next(text, deadline)), static_cast<int>(Got::Text));
        EXPECT_EQ(text.view(), "ok");
    }
    const std::string sent = peer.received();
    // Two header bytes, a four-byte mask and the five payload bytes.
    ASSERT_GE(sent.size(), 11u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0x8a);  // a final pong
    EXPECT_EQ(static_cast<unsigned char>(sent[1]), 0x85);  // masked, 5 bytes
    std::string payload;
    for (size_t i = 0; i < 5; ++i)
        payload += static_cast<char>(sent[6 + i] ^ sent[2 + i % 4]);
    EXPECT_EQ(payload, "Hello");
}

TEST(RawPageClient, RefusesAHandshakeThatIsNotAnUpgradeToItsOwnKey)
{
    struct Row {
        const char* what;
        const char* statusLine;
        bool rightAccept;
    };
    for (const Row& row : {Row{"another status", "HTTP/1.1 403 Forbidden", true},
                           Row{"an accept key made without the protocol's GUID", "HTTP/1.1 101 Switching Protocols", false}}) {
        SCOPED_TRACE(row.what);
        // An empty script: only the handshake answer is under test.
        ScriptedPeer peer("", true, row.statusLine, row.rightAccept);
        RawPageClient client;
        std::string error;
        EXPECT_FALSE(client.open(peer.port(), error, RawPageClient::Clock::now() + std::chrono::seconds(10)));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RawPageClient, NothingBeforeTheDeadlineIsATimeOut)
{
    // With endAfterScript false the connection stays open, so the frame can neither finish nor
    // end.
    ScriptedPeer peer(bytes({0x81, 0x05}) + "Hel", false);  // the rest never comes
    RawPageClient client;
    std::string error;
    RawPageClient::Message text;
    ASSERT_TRUE(client.open(peer.port(), error, RawPageClient::Clock::now() + std::chrono::seconds(10))) << error;
    // Only 100 ms for the read, apart from the ten seconds allowed for opening.
    EXPECT_EQ(static_cast<int>(client.next(text, RawPageClient::Clock::now() + std::chrono::milliseconds(100))),
              static_cast<int>(Got::TimedOut));
}

}  // namespace
