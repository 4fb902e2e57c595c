#include "network/http/NextConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// A connection still being made when it is wanted is waited for this long at most; a fresh
// connect would wait as long, but a stop is not looked at meanwhile.
constexpr int kMostWaitMs = 500;
}  // namespace

NextConnection::~NextConnection()
{
    drop();
}

void NextConnection::drop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void NextConnection::beginTransfer()
{
    m_asked = 0;
}

bool NextConnection::sameAddress(int family, int type, int protocol, const sockaddr* addr, socklen_t len) const
{
    return family == m_family && type == m_type && protocol == m_protocol && len == m_addrLen &&
           std::memcmp(addr, &m_addr, len) == 0;
}

// Connected, without error, and with nothing from the server yet: a server that closed the
// connection (or said anything) before it was asked something makes it unusable.
bool NextConnection::ready()
{
    const auto age = std::chrono::steady_clock::now() - m_openedAt;
    if (age >= kFresh)
        return false;
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kFresh - age).count());
    pollfd p{m_fd, POLLOUT, 0};
    int r;
    do
        r = ::poll(&p, 1, std::min(left, kMostWaitMs));
    while (r < 0 && errno == EINTR);
    if (r <= 0 || (p.revents & (POLLERR | POLLHUP)))
        return false;
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0)
        return false;
    pollfd q{m_fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&q, 1, 0) == 0;
}

int NextConnection::socketFor(int family, int type, int protocol, const sockaddr* addr, socklen_t len,
                              bool& connected)
{
    connected = false;
    ++m_asked;
    if (m_fd >= 0) {
        if (sameAddress(family, type, protocol, addr, len) && ready()) {
            const int fd = m_fd;
            m_fd = -1;
            ++m_handedOver;
            connected = true;
            return fd;
        }
        drop();
    }
    if (len <= sizeof m_addr) {
        std::memcpy(&m_addr, addr, len);
        m_addrLen = len;
        m_family = family;
        m_type = type;
        m_protocol = protocol;
    } else {
        m_addrLen = 0;
    }
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void NextConnection::open()
{
    if (m_fd >= 0 || m_asked != 1 || m_addrLen == 0 || m_type != SOCK_STREAM ||
        (m_family != AF_INET && m_family != AF_INET6))
        return;
    const int fd = ::socket(m_family, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_protocol);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_addr), m_addrLen) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_openedAt = std::chrono::steady_clock::now();
}
