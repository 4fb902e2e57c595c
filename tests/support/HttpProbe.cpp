// Raw HTTP on a plain socket, IPv4 or IPv6.
#include "HttpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Takes only numeric addresses: inet_pton rejects host names, giving -1, as do socket and connect
// failures.
int connectTo(const std::string& address, int port, int timeoutMs)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    // Any colon marks an IPv6 literal such as "::1"; everything else is parsed as IPv4.
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
            return -1;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
            return -1;
        len = sizeof *a;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Splits milliseconds for timeval, e.g. 2500 becomes {2, 500000}; read and write timeouts
    // bound each blocking call rather than the whole exchange.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string hostHeader(const std::string& address, int port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const
{
    // The leading CRLF anchors the match to the start of a header line, so the status line and
    // values that merely contain the name never match; lowering both sides makes "Content-Type"
    // find "content-type".
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string h = lower(head);
    const std::string::size_type at = h.find(wanted);
    if (at == std::string::npos)
        return {};
    std::string::size_type from = at + wanted.size();
    // Lowering keeps the length, so the offset found in h indexes the same place in head and the
    // value comes back in its original case; head ends with CRLF, so the last header also has an
    // end.
    const std::string::size_type end = head.find("\r\n", from);
    // Only spaces after the colon are skipped; tabs and trailing blanks stay in the value.
    while (from < end && head[from] == ' ')
        ++from;
    return head.substr(from, end - from);
}

// Any failure before a complete status line and head leaves status at -1 with empty head and body.
HttpAnswer httpExchange(const std::string& address, int port, const std::string& request, int timeoutMs)
{
    HttpAnswer answer;
    const int fd = connectTo(address, port, timeoutMs);
    if (fd < 0)
        return answer;
    std::string got;
    // A short write skips reading, so got stays empty and the answer keeps status -1.
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            // A 101 leaves the connection open, so reading stops once the greeting name appears
            // anywhere in what came; otherwise it ends at close, a read error, or a read timing
            // out under SO_RCVTIMEO.
            if (got.compare(0, 9, "HTTP/1.1 ") == 0 && std::atoi(got.c_str() + 9) == 101 &&
                got.find("load_complete_edge") != std::string::npos)
                break;
        }
    }
    ::close(fd);
    const std::string::size_type split = got.find("\r\n\r\n");
    // Only HTTP/1.1 answers count; e.g. "HTTP/1.1 403 Forbidden" yields status 403 from atoi.
    if (got.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos)
        return answer;
    answer.status = std::atoi(got.c_str() + 9);
    // The head keeps the CRLF of its last header line, which header() uses as a line end; the body
    // starts after the blank line.
    answer.head = got.substr(0, split + 2);
    answer.body = got.substr(split + 4);
    return answer;
}

std::string plainRequest(const std::string& method, const std::string& path, const std::string& origin,
                         const std::string& address, int port)
{
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + hostHeader(address, port) + "\r\n";
    if (!origin.empty())
        req += "Origin: " + origin + "\r\n";
    // Connection: close makes the server end the connection, which is where httpExchange stops
    // reading a plain answer.
    return req + "Connection: close\r\n\r\n";
}

std::string upgradeRequest(const std::string& origin, const std::string& address, int port)
{
    // No Connection: close here: after a 101 the connection stays open, and httpExchange stops
    // reading once the greeting arrives.
    std::string req = "GET / HTTP/1.1\r\nHost: " + hostHeader(address, port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        req += "Origin: " + origin + "\r\n";
    return req + "\r\n";
}
