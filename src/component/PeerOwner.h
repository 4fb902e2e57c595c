// Which local user owns the other end of a TCP connection on this machine, asked of the kernel.
#pragma once
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <sys/types.h>
#include <vector>

// A loopback connection says nothing about who made it: any local user can connect to any port.
// The kernel knows the owner of every socket; this finds it for the connecting side. Stateless,
// any thread; every call opens and closes its own netlink socket.
class PeerOwner {
public:
    // One end of a TCP connection. IPv4 addresses are held as IPv4-mapped IPv6 addresses
    // (::ffff:a.b.c.d), so both tables and both families compare alike.
    struct End {
        std::array<uint8_t, 16> addr{};
        uint16_t port = 0;  // host order
        bool operator==(const End& o) const { return addr == o.addr && port == o.port; }
    };
    static End fromV4(const uint8_t (&bytes)[4], uint16_t port);
    static End fromV6(const uint8_t (&bytes)[16], uint16_t port);
    static bool isV4(const End& e);

    // The uid owning the socket whose local end is `client` and remote end is `server`: first
    // through the socket-diagnostics netlink interface, and only if that cannot answer, through
    // /proc/net/tcp and /proc/net/tcp6. Empty when neither finds the socket.
    static std::optional<uid_t> ownerOf(const End& client, const End& server);

    // The owners of the TCP listeners on `port` that a browser on this machine can reach
    // (loopback and wildcard addresses, both families), the same ways; empty when there is none
    // or none can be found.
    static std::vector<uid_t> listenerOwners(uint16_t port);

    // The two ways, apart, for tests.
    static std::optional<uid_t> fromSockDiag(const End& client, const End& server);
    static std::optional<uid_t> fromProcNet(const End& client, const End& server);
    // The uid of the row of one /proc/net/tcp or tcp6 table whose local and remote ends are
    // `client` and `server`; empty when no row matches.
    static std::optional<uid_t> findInTable(std::istream& table, const End& client, const End& server);
    static std::optional<std::vector<uid_t>> listenersFromSockDiag(uint16_t port);
    static std::vector<uid_t> listenersFromProcNet(uint16_t port);
    // The owners of the reachable listeners on `port` in one /proc/net/tcp or tcp6 table.
    static std::vector<uid_t> listenersInTable(std::istream& table, uint16_t port);
    // Loopback (127.0.0.0/8, ::1) or wildcard (0.0.0.0, ::), in either form.
    static bool reachableLocally(const End& e);
};
