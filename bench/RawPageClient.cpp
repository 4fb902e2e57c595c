#include "RawPageClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>

#include "Utf8Text.h"

namespace {

// Frame opcodes: 8 and above are control frames, and the others carry message data.
constexpr unsigned kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The value of a header line in an HTTP head, the name matched without regard to case; empty
// when it is missing.
std::string headerValue(const std::string& head, const std::string& name)
{
    // tolower keeps the length, so an offset found in lowered also points into head; the leading
    // "\r\n" limits matches to line starts, which skips the status line.
    const std::string lowered = lower(head);
    const std::string key = "\r\n" + lower(name) + ":";
    const std::size_t at = lowered.find(key);
    if (at == std::string::npos)
        return {};
    std::size_t from = at + key.size();
    // The head passed in keeps the CRLF of its last line, so every match has an end here.
    const std::size_t to = head.find("\r\n", from);
    while (from < to && (head[from] == ' ' || head[from] == '\t'))
        ++from;
    std::size_t last = to;
    while (last > from && (head[last - 1] == ' ' || head[last - 1] == '\t'))
        --last;
    return head.substr(from, last - from);
}

// The expected Sec-WebSocket-Accept value is the SHA-1 of the key joined with the protocol's fixed
// suffix, in Base64.
std::string acceptFor(const std::string& key)
{
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    websocketpp::sha1::calc(joined.data(), joined.size(), digest);
    return websocketpp::base64_encode(digest, sizeof digest);
}

// Clamped to between 0 and 2^30 ms so the value fits poll's int timeout.
int millisUntil(RawPageClient::Clock::time_point deadline)
{
    // Rounded up, so a wait never ends just short of the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RawPageClient::Clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30)));
}

}  // namespace

// Returns where the next `more` bytes go; growing moves the block, so pointers from earlier calls
// are then invalid.
char* RawPageClient::Message::extend(std::size_t more)
{
    if (m_size + more > m_capacity) {
        // Exactly the size wanted: a server sends a large event as one frame. new char[] leaves
        // the bytes uninitialised, so no page is touched before the socket fills it.
        std::unique_ptr<char[]> grown(new char[m_size + more]);
        if (m_size > 0)
            std::memcpy(grown.get(), m_bytes.get(), m_size);
        m_bytes = std::move(grown);
        m_capacity = m_size + more;
    }
    char* at = m_bytes.get() + m_size;
    m_size += more;
    return at;
}

RawPageClient::~RawPageClient()
{
    if (m_fd >= 0) {
        // Sent as a courtesy before the socket closes; a failed send is ignored.
        sendFrame(kClose, "\x03\xe8", 2);  // 1000: a normal end
        ::close(m_fd);
    }
}

bool RawPageClient::open(const std::string& port, std::string& error, Clock::time_point deadline)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port text goes through stoi; the client only ever connects to the loopback address.
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        return false;
    }
    // Commands go out without waiting for the agent to acknowledge the one before.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Sixteen random bytes in Base64 form the key, which the server must answer with
    // acceptFor(key).
    unsigned char nonce[16];
    std::random_device entropy;
    for (unsigned char& b : nonce)
        b = static_cast<unsigned char>(entropy());
    const std::string key = websocketpp::base64_encode(nonce, sizeof nonce);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!sendAll(request.data(), request.size())) {
        error = "the handshake could not be sent";
        return false;
    }
    // The answer's head; whatever follows it is already frames.
    std::size_t headEnd = std::string::npos;
    // Each pass asks fill for one byte more than it holds, so it waits for at least one new byte
    // and then searches again, giving up once 16384 bytes have arrived without a blank line.
    while (headEnd == std::string::npos) {
        if (m_end - m_begin >= 16384) {
            error = "the handshake's answer is too long";
            return false;
        }
        if (fill(m_end - m_begin + 1, deadline) != Got::Text) {
            error = "no handshake answer: " + m_error;
            return false;
        }
        const std::string seen(m_in.data() + m_begin, m_end - m_begin);
        headEnd = seen.find("\r\n\r\n");
    }
    // The head keeps its last CRLF for headerValue, and m_begin skips the blank line, so frame
    // bytes read along with the head stay buffered for next().
    const std::string head(m_in.data() + m_begin, headEnd + 2);
    m_begin += headEnd + 4;
    // The status must be 101, Upgrade must be websocket in any case, and the accept value must
    // match exactly.
    if (head.compare(0, 13, "HTTP/1.1 101 ") != 0 || lower(headerValue(head, "Upgrade")) != "websocket" ||
        headerValue(head, "Sec-WebSocket-Accept") != acceptFor(key)) {
        error = "the agent refused the handshake: " + head.substr(0, head.find("\r\n"));
        return false;
    }
    return true;
}

bool RawPageClient::sendAll(const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give an error return instead of SIGPIPE; a zero or
        // failed send, other than EINTR, ends the write.
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RawPageClient::sendText(const std::string& text) { return sendFrame(kText, text.data(), text.size()); }

bool RawPageClient::sendFrame(unsigned opcode, const char* data, std::size_t size)
{
    // A client masks every frame it sends; the key need not be secret here, only present.
    std::string frame;
    frame.reserve(size + 14);
    frame += static_cast<char>(0x80 | opcode);
    // The length takes 7 bits, or 126 plus 16 bits, or 127 plus 64 bits, big-endian with the mask
    // bit set; for example, 300 bytes give 0xFE 0x01 0x2C.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        for (int shift = 8; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<unsigned long long>(size) >> shift) & 0xFF);
    }
    // One generator is seeded once and then shared by every frame this process sends.
    static std::minstd_rand masks(std::random_device{}());
    char mask[4];
    for (char& m : mask)
        m = static_cast<char>(masks() & 0xFF);
    frame.append(mask, 4);
    for (std::size_t i = 0; i < size; ++i)
        frame += static_cast<char>(data[i] ^ mask[i % 4]);
    return sendAll(frame.data(), frame.size());
}

bool RawPageClient::waitReadable(Clock::time_point deadline)
{
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int n = ::poll(&p, 1, millisUntil(deadline));
        // A ready socket, including one reporting an error or hangup, counts as readable, and recv
        // then reports its state.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        // EINTR or a timeout that poll ended early both loop, so the wait ends only at the
        // deadline.
        if (Clock::now() >= deadline)
            return false;
    }
}

RawPageClient::Got RawPageClient::broken(const std::string& why)
{
    m_error = why;
    return Got::Broken;
}

// Ensures at least count unread bytes sit from m_begin in m_in, reading as much as the room
// allows; the extra bytes stay there for later reads.
RawPageClient::Got RawPageClient::fill(std::size_t count, Clock::time_point deadline)
{
    if (m_end - m_begin >= count)
        return Got::Text;
    if (m_begin > 0) {  // unread bytes to the front, so the buffer has room after them
        std::memmove(m_in.data(), m_in.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    // m_in only grows, so after one large header wait it keeps its size.
    if (count > m_in.size())
        m_in.resize(count);
    while (m_end < count) {
        const Got got = receiveSome(m_in.data() + m_end, m_in.size() - m_end, m_end, deadline);
        if (got != Got::Text)
            return got;
    }
    return Got::Text;
}

RawPageClient::Got RawPageClient::receiveSome(char* into, std::size_t room, std::size_t& got,
                                              Clock::time_point deadline)
{
    for (;;) {
        if (!waitReadable(deadline))
            return Clock::now() >= deadline ? Got::TimedOut : broken(std::string("poll: ") + std::strerror(errno));
        const ssize_t n = ::recv(m_fd, into, room, 0);
        // recv returns zero once the peer has shut down its side.
        if (n == 0)
            return Got::Closed;
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            return Got::Text;
        }
        if (errno != EINTR && errno != EAGAIN)
            return broken(std::string("recv: ") + std::strerror(errno));
    }
}

// Takes buffered bytes first and then reads the rest directly into out, so a large payload is not
// copied through m_in.
RawPageClient::Got RawPageClient::readPayload(char* out, std::size_t size, Clock::time_point deadline)
{
    const std::size_t buffered = std::min(size, m_end - m_begin);
    std::memcpy(out, m_in.data() + m_begin, buffered);
    m_begin += buffered;
    std::size_t done = buffered;
    while (done < size) {
        const Got got = receiveSome(out + done, size - done, done, deadline);
        if (got != Got::Text)
            return got;
    }
    return Got::Text;
}

RawPageClient::Got RawPageClient::readHeader(Header& h, Clock::time_point deadline)
{
    Got got = fill(2, deadline);
    if (got != Got::Text)
        return got;
    const auto* b = reinterpret_cast<const unsigned char*>(m_in.data() + m_begin);
    // Reserved bits would mean an extension, and none was negotiated in the handshake.
    if (b[0] & 0x70)
        return broken("a frame with reserved bits set");
    if (b[1] & 0x80)
        return broken("a masked frame from the agent");
    h.fin = (b[0] & 0x80) != 0;
    h.opcode = b[0] & 0x0F;
    const unsigned short7 = b[1] & 0x7F;
    // For example, a second byte of 0x7E gives 126, so two more bytes hold the length.
    const std::size_t extra = short7 == 126 ? 2 : short7 == 127 ? 8 : 0;
    if (extra == 0) {
        h.length = short7;
        m_begin += 2;
        return Got::Text;
    }
    got = fill(2 + extra, deadline);
    if (got != Got::Text)
        return got;
    b = reinterpret_cast<const unsigned char*>(m_in.data() + m_begin);
    h.length = 0;
    for (std::size_t i = 0; i < extra; ++i)
        h.length = (h.length << 8) | b[2 + i];
    m_begin += 2 + extra;
    // A length with either of the top two bits set is refused before it is cast to size_t and
    // passed to a buffer.
    if (h.length >> 62)
        return broken("a frame longer than any message");
    return Got::Text;
}

RawPageClient::Got RawPageClient::next(Message& text, Clock::time_point deadline)
{
    // One call returns one whole text message; control frames between fragments are handled along
    // the way.
    text.clear();
    bool inMessage = false;  // a text or binary message whose last fragment is still to come
    bool binary = false;
    for (;;) {
        Header h;
        Got got = readHeader(h, deadline);
        if (got != Got::Text)
            return got;
        if (h.opcode >= kClose) {  // control frames: short, whole, and allowed between fragments
            // Control payloads fit in 125 bytes, so they are read onto the stack.
            if (!h.fin || h.length > 125)
                return broken("a fragmented or long control frame");
            char payload[125];
            got = readPayload(payload, static_cast<std::size_t>(h.length), deadline);
            if (got != Got::Text)
                return got;
            if (h.opcode == kClose)
                return Got::Closed;
            if (h.opcode == kPing && !sendFrame(kPong, payload, static_cast<std::size_t>(h.length)))
                return broken("the pong could not be sent");
            if (h.opcode != kPing && h.opcode != kPong)
                return broken("an unknown control frame");
            continue;
        }
        // A continuation is valid only inside a message, and a new text or binary frame only
        // outside one.
        if (h.opcode == kContinuation ? !inMessage : inMessage)
            return broken("a fragment out of order");
        if (h.opcode != kContinuation && h.opcode != kText && h.opcode != kBinary)
            return broken("an unknown data frame");
        if (h.opcode != kContinuation)
            binary = h.opcode == kBinary;
        inMessage = !h.fin;
        // The payload goes straight to its place in the message: one large read after another.
        char* const at = text.extend(static_cast<std::size_t>(h.length));
        got = readPayload(at, static_cast<std::size_t>(h.length), deadline);
        if (got != Got::Text)
            return got;
        if (inMessage)
            continue;
        if (binary) {
            // A binary message is read in full and dropped, and the loop waits for the next
            // message.
            text.clear();
            continue;
        }
        // Only a complete text message is checked for UTF-8, since a fragment may end partway
        // through a character.
        if (!utf8text::wellFormed(text.view().data(), text.size()))
            return broken("a text message that is not UTF-8");
        return Got::Text;
    }
}
