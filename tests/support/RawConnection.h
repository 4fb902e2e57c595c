// A block request over a plain socket, so that a test decides when and how its connection ends
// and can look for an answer without waiting for it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "AgentProcess.h"
#include "BlockPoster.h"

namespace blocktest {

class RawConnection {
public:
    explicit RawConnection(int port) : m_fd(connectLoopback(port, 10)), m_connected(m_fd >= 0) {}
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (m_connected && sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return m_connected;
    }
    // Whether anything (an answer, or the end of the connection) can be read right now.
    bool readable() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Everything until the server closes the connection.
    std::string readToEnd()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    // The server sees a reset instead of an orderly end.
    void abort()
    {
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_connected = false;
};

// The request line and header lines of a block request announcing `contentLength` body bytes.
inline std::string requestHead(const Block& b, unsigned long long contentLength)
{
    std::string h = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                    kBoundary + "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n";
    for (const auto& line : b.headers)
        if (!line.second.empty())
            h += line.first + ": " + line.second + "\r\n";
    return h + "\r\n";
}

inline std::string rawRequest(const Block& b)
{
    const std::string body = multipart(b);
    return requestHead(b, body.size()) + body;
}

}  // namespace blocktest
