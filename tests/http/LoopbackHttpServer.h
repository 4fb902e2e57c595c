// A tiny HTTP/1.0 server on a loopback port for client tests: it records each raw request and
// answers with a queued or default reply, or keeps the connection open without answering.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Serves one connection at a time on a background thread. A client that connects while another is
// being served waits in the listen backlog until serve returns and that socket is closed.
class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string extraHeaders;  // complete lines, each ending in CRLF
        // A stalled reply keeps reading and discarding whatever arrives, so the client sees its
        // request taken but never answered and must time out or be stopped.
        bool stall = false;        // read the request, then say nothing until the client leaves
    };

    LoopbackHttpServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listen < 0)
            throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back
        // into addr.
        addr.sin_port = 0;  // any free port
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(m_listen);
            throw std::runtime_error("bind/listen");
        }
        m_port = ntohs(addr.sin_port);
        // The thread starts only after the socket listens and m_port is set, so run never sees a
        // half-made server.
        m_thread = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer()
    {
        // Every wait in run and readSome polls for at most 50 ms before rechecking m_stop, so the
        // join returns promptly, even during a stalled reply.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/upload") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    void setDefault(const Reply& reply)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_default = reply;
    }
    void queue(const Reply& reply)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_queue.push_back(reply);
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_requests;
    }
    // Counted at accept, so connections closed as idle, or never used for a request, are included.
    int connections() const { return m_connections; }
    // Connections that say nothing for this long are closed unanswered (0: never), as servers
    // drop idle connections.
    void setIdleClose(int ms) { m_idleCloseMs = ms; }
    int idleClosed() const { return m_idleClosed; }

private:
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            serve(fd);
            ::close(fd);
        }
    }

    // Waits up to 50 ms for bytes; -1 when the peer is gone or the server stops.
    int readSome(int fd, std::string& into)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r < 0)
                return -1;
            if (r == 0)
                continue;
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return -1;
            into.append(buf, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        return -1;
    }

    // Lower-cases a copy so the header name matches in any case, and the leading CRLF in the
    // search keeps it from matching inside the request line. For "\r\nContent-Length: 10" the
    // digits start 17 bytes on, and stoul skips the space, giving 10; with no such line the result
    // is 0.
    static size_t contentLength(const std::string& head)
    {
        std::string lower;
        for (char c : head)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    void serve(int fd)
    {
        if (m_idleCloseMs > 0) {
            pollfd p{fd, POLLIN, 0};
            // A client that sends nothing within m_idleCloseMs is counted and closed unanswered,
            // before any request bytes are read.
            if (::poll(&p, 1, m_idleCloseMs) == 0) {
                ++m_idleClosed;
                return;
            }
        }
        std::string raw;
        size_t headEnd = std::string::npos;
        while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos)
            if (readSome(fd, raw) < 0)
                return;
        // With headEnd at 50 and a length of 10, the request is complete at 50 + 4 + 10 = 64
        // bytes.
        const size_t total = headEnd + 4 + contentLength(raw.substr(0, headEnd + 2));
        // If the client leaves before the whole body arrives, the partial request is still
        // recorded.
        while (raw.size() < total)
            if (readSome(fd, raw) < 0)
                break;

        Reply reply;
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_requests.push_back(raw);
            // Queued replies are used once each, oldest first; the default answers whenever the
            // queue is empty.
            reply = m_default;
            if (!m_queue.empty()) {
                reply = m_queue.front();
                m_queue.pop_front();
            }
        }
        if (reply.stall) {
            std::string ignored;
            while (readSome(fd, ignored) >= 0) {
            }
            return;
        }
        // The reason phrase is always "Reply", and Content-Length is always appended after the
        // extra headers. run closes the connection right after, which is how an HTTP/1.0 client
        // also learns the reply is over.
        const std::string out = "HTTP/1.0 " + std::to_string(reply.status) + " Reply\r\n" + reply.extraHeaders +
                                "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    // Atomic because tests set it from their own thread while serve reads it on the server thread.
    std::atomic<int> m_idleCloseMs{0};
    std::atomic<int> m_idleClosed{0};
    // Mutable so that the const requests() can lock it; it guards the default reply, the queue and
    // the recorded requests.
    mutable std::mutex m_mt;
    Reply m_default;
    std::deque<Reply> m_queue;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
