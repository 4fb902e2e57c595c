// Finding the user behind a loopback connection: the /proc tables parsed, and both kernel routes live.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "component/PeerOwner.h"

namespace {

PeerOwner::End v4(const char* text, uint16_t port)
{
    uint8_t b[4];
    inet_pton(AF_INET, text, b);
    return PeerOwner::fromV4(b, port);
}

PeerOwner::End v6(const char* text, uint16_t port)
{
    uint8_t b[16];
    inet_pton(AF_INET6, text, b);
    return PeerOwner::fromV6(b, port);
}

// A connected pair on the loopback address of one family: the client's socket, the accepted one.
class LoopbackPair {
public:
    explicit LoopbackPair(int family)
    {
        m_listen = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(m_listen, 1) != 0)
            return;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&ss), &len);
        m_client = ::socket(family, SOCK_STREAM, 0);
        if (::connect(m_client, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            return;
        m_accepted = ::accept(m_listen, nullptr, nullptr);
        m_clientEnd = endOf(m_client, false);
        m_serverEnd = endOf(m_client, true);
    }
    ~LoopbackPair()
    {
        for (int fd : {m_accepted, m_client, m_listen})
            if (fd >= 0)
                ::close(fd);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool connected() const { return m_accepted >= 0; }
    const PeerOwner::End& client() const { return m_clientEnd; }
    const PeerOwner::End& server() const { return m_serverEnd; }

private:
    static PeerOwner::End endOf(int fd, bool peer)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (peer)
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        else
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        if (ss.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            uint8_t b[4];
            std::memcpy(b, &a->sin_addr, 4);
            return PeerOwner::fromV4(b, ntohs(a->sin_port));
        }
        const auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        uint8_t b[16];
        std::memcpy(b, &a->sin6_addr, 16);
        return PeerOwner::fromV6(b, ntohs(a->sin6_port));
    }

    int m_listen = -1;
    int m_client = -1;
    int m_accepted = -1;
    PeerOwner::End m_clientEnd, m_serverEnd;
};

const char* const kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

}  // namespace

// Rows as this (little-endian) machine's kernel prints them: each 32-bit word in host order.
TEST(PeerOwner, FindsTheRowOfTheConnectionInATable)
{
    const struct Row {
        const char* name;
        std::string table;
        PeerOwner::End client, server;
        long uid;  // -1: no row matches
    } rows[] = {
        {"ipv4", std::string(kHeader) +
                     "   0: 0100007F:2384 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
                     "   1: 0100007F:A2C4 0100007F:2384 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
                     "   2: 0100007F:2384 0100007F:A2C4 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n",
         v4("127.0.0.1", 0xA2C4), v4("127.0.0.1", 9092), 1001},
        {"the agent's own side is not the client", std::string(kHeader) +
                     "   2: 0100007F:2384 0100007F:A2C4 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n",
         v4("127.0.0.1", 0xA2C4), v4("127.0.0.1", 9092), -1},
        {"ipv6 loopback", std::string(kHeader) +
                     "   0: 00000000000000000000000001000000:C000 00000000000000000000000001000000:2384 01 "
                     "00000000:00000000 00:00000000 00000000  1002        0 4 1\n",
         v6("::1", 0xC000), v6("::1", 9092), 1002},
        {"ipv4 through an ipv6 socket", std::string(kHeader) +
                     "   0: 0000000000000000FFFF00000100007F:C001 0000000000000000FFFF00000100007F:2384 01 "
                     "00000000:00000000 00:00000000 00000000  1003        0 5 1\n",
         v4("127.0.0.1", 0xC001), v4("127.0.0.1", 9092), 1003},
        {"other port", std::string(kHeader) +
                     "   1: 0100007F:A2C5 0100007F:2384 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n",
         v4("127.0.0.1", 0xA2C4), v4("127.0.0.1", 9092), -1},
        {"broken rows", std::string(kHeader) + "   1: nonsense\n   2: 0100007G:A2C4 0100007F:2384 01 0 0 0 7\n",
         v4("127.0.0.1", 0xA2C4), v4("127.0.0.1", 9092), -1},
        {"empty", "", v4("127.0.0.1", 1), v4("127.0.0.1", 2), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::istringstream in(row.table);
        const auto uid = PeerOwner::findInTable(in, row.client, row.server);
        if (row.uid < 0)
            EXPECT_FALSE(uid.has_value());
        else
            EXPECT_EQ(uid.value_or(99999), static_cast<uid_t>(row.uid));
    }
}

TEST(PeerOwner, BothRoutesFindOurOwnConnections)
{
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "ipv4" : "ipv6");
        LoopbackPair pair(family);
        if (!pair.connected()) {
            EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback connection";
            continue;  // a machine without IPv6 loopback
        }
        EXPECT_EQ(PeerOwner::fromSockDiag(pair.client(), pair.server()).value_or(99999), ::geteuid());
        EXPECT_EQ(PeerOwner::fromProcNet(pair.client(), pair.server()).value_or(99999), ::geteuid());
        EXPECT_EQ(PeerOwner::ownerOf(pair.client(), pair.server()).value_or(99999), ::geteuid());
        // A connection that does not exist has no owner, whichever way it is asked.
        PeerOwner::End gone = pair.client();
        gone.port = static_cast<uint16_t>(gone.port == 1 ? 2 : 1);
        EXPECT_FALSE(PeerOwner::fromSockDiag(gone, pair.server()).has_value());
        EXPECT_FALSE(PeerOwner::ownerOf(gone, pair.server()).has_value());
    }
}

TEST(PeerOwner, ListenersReachableFromThisMachine)
{
    const std::string table = std::string(kHeader) +
                              "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1\n"
                              "   1: 00000000:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 2 1\n"
                              "   2: 0200A8C0:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 3 1\n"
                              "   3: 0100007F:1F40 0100007F:C000 01 00000000:00000000 00:00000000 00000000  1004        0 4 1\n"
                              "   4: 0100007F:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 5 1\n";
    std::istringstream in(table);
    // 127.0.0.1 and 0.0.0.0 on port 8000 listen; 192.168.0.2 is not loopback, row 3 is a
    // connection, row 4 another port.
    EXPECT_EQ(PeerOwner::listenersInTable(in, 8000), (std::vector<uid_t>{1001, 1002}));

    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "ipv4" : "ipv6");
        LoopbackPair pair(family);
        if (!pair.connected())
            continue;
        const std::vector<uid_t> mine{::geteuid()};
        EXPECT_EQ(PeerOwner::listenersFromSockDiag(pair.server().port).value_or(std::vector<uid_t>{}), mine);
        EXPECT_EQ(PeerOwner::listenersFromProcNet(pair.server().port), mine);
        EXPECT_EQ(PeerOwner::listenerOwners(pair.server().port), mine);
    }
}
