// The TCP connection for the next block of a run, opened while the current block is still on
// its way: on a distant link the next block then starts at once instead of after a handshake
// (a round trip, plus the half trip the server's closing takes to arrive). The requests are
// the same bytes, one at a time, each on a connection of its own; only the moment a
// connection is opened moves. A connection is handed over only while it is fresh and the
// server has not closed it; otherwise libcurl connects as it always does. One per run, used on
// the run's thread only.
#pragma once
#include <sys/socket.h>

#include <chrono>

class NextConnection {
public:
    NextConnection() = default;
    ~NextConnection();
    NextConnection(const NextConnection&) = delete;
    NextConnection& operator=(const NextConnection&) = delete;

    // Older than this, an opened connection is not used: a server may drop a connection that
    // has said nothing for a while, and the request would then fail instead of reconnecting.
    static constexpr std::chrono::milliseconds kFresh{2000};

    // A transfer starts: the sockets it asks for are counted from here.
    void beginTransfer();
    // The socket libcurl asks for to reach this address (its open-socket call): the opened
    // connection when it goes there and is ready (connected then says so), else a new socket
    // (-1 when none can be made). The address is kept for open().
    int socketFor(int family, int type, int protocol, const sockaddr* addr, socklen_t len, bool& connected);
    // Starts connecting to where the current transfer went, unless a connection is already
    // open or the transfer tried more than one address (which one worked is not known here).
    void open();
    // Closes an opened connection that was not used.
    void drop();
    // How many opened connections were handed over.
    int handedOver() const { return m_handedOver; }

private:
    bool sameAddress(int family, int type, int protocol, const sockaddr* addr, socklen_t len) const;
    bool ready();

    int m_fd = -1;
    std::chrono::steady_clock::time_point m_openedAt;
    // Where the current transfer connected, when it asked for exactly one socket.
    sockaddr_storage m_addr{};
    socklen_t m_addrLen = 0;
    int m_family = 0, m_type = 0, m_protocol = 0;
    int m_asked = 0;
    int m_handedOver = 0;
};
