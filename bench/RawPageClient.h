// A page's WebSocket connection to the agent over a plain socket, read on the caller's thread:
// the handshake, masked text frames out, and whole text messages in, each one checked to be
// well-formed UTF-8 as a browser checks it. It reads a large message straight into a buffer of
// its full size with few, large reads; the buffer is not cleared first, so its pages are taken
// as the bytes arrive rather than all before the first read.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RawPageClient {
public:
    using Clock = std::chrono::steady_clock;

    enum class Got {
        Text,      // a whole text message, its UTF-8 checked
        Closed,    // the agent closed the connection (a close frame or the end of the stream)
        TimedOut,  // nothing whole before the deadline
        Broken,    // a protocol fault: malformed frame, text that is not UTF-8, a failed read
    };

    // A message's bytes: a buffer of the message's size, filled as it arrives.
    class Message {
    public:
        Message() = default;
        Message(Message&& other) noexcept { *this = std::move(other); }
        Message& operator=(Message&& other) noexcept
        {
            m_bytes = std::move(other.m_bytes);
            m_size = other.m_size;
            m_capacity = other.m_capacity;
            other.m_size = other.m_capacity = 0;
            return *this;
        }
        std::string_view view() const { return {m_bytes.get(), m_size}; }
        std::size_t size() const { return m_size; }
        void clear() { m_size = 0; }
        // Room for `more` bytes after the present ones; returns where they go.
        char* extend(std::size_t more);

    private:
        std::unique_ptr<char[]> m_bytes;
        std::size_t m_size = 0;
        std::size_t m_capacity = 0;
    };

    RawPageClient() = default;
    ~RawPageClient();
    RawPageClient(const RawPageClient&) = delete;
    RawPageClient& operator=(const RawPageClient&) = delete;

    // Connects to 127.0.0.1:port and makes the WebSocket handshake; on failure `error` says why.
    bool open(const std::string& port, std::string& error, Clock::time_point deadline);
    bool sendText(const std::string& text);
    // The next whole text message into `text`. Pings are answered on the way; binary messages
    // are skipped. After Broken, error() says what was wrong.
    Got next(Message& text, Clock::time_point deadline);
    const std::string& error() const { return m_error; }

private:
    struct Header {
        unsigned opcode = 0;
        bool fin = false;
        unsigned long long length = 0;
    };

    bool sendFrame(unsigned opcode, const char* data, std::size_t size);
    bool sendAll(const char* data, std::size_t size);
    // Makes at least `count` unread bytes available in m_in; false on timeout, end or failure.
    Got fill(std::size_t count, Clock::time_point deadline);
    // Reads `size` payload bytes to `out`: first what m_in holds, then straight from the socket.
    Got readPayload(char* out, std::size_t size, Clock::time_point deadline);
    Got readHeader(Header& h, Clock::time_point deadline);
    // Waits for the socket and reads what it has, at most `room` bytes to `into`; adds the count
    // to `got`. Text when some came.
    Got receiveSome(char* into, std::size_t room, std::size_t& got, Clock::time_point deadline);
    bool waitReadable(Clock::time_point deadline);
    Got broken(const std::string& why);

    int m_fd = -1;
    std::vector<char> m_in = std::vector<char>(64 * 1024);
    std::size_t m_begin = 0, m_end = 0;  // unread bytes of m_in
    std::string m_error;
};
