// Finding a TCP socket's owner through sock_diag, with the /proc tables as the fallback.
#include "component/PeerOwner.h"

#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "io/Fd.h"

namespace {

using Nivora::IO::Fd;

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The kernel's 32-bit words of an address in the order /proc prints them (each in host order).
bool parseHexAddress(const std::string& hex, PeerOwner::End& end)
{
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    uint8_t bytes[16] = {};
    for (size_t word = 0; word * 8 < hex.size(); ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            const char c = hex[word * 8 + i];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else
                return false;
            value = value << 4 | digit;
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        uint8_t v4[4];
        std::memcpy(v4, bytes, 4);
        end.addr = PeerOwner::fromV4(v4, 0).addr;
    } else {
        end.addr = PeerOwner::fromV6(bytes, 0).addr;
    }
    return true;
}

// "0100007F:1F90" into an end.
bool parseProcEnd(const std::string& text, PeerOwner::End& end)
{
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || colon + 5 != text.size())
        return false;
    if (!parseHexAddress(text.substr(0, colon), end))
        return false;
    try {
        end.port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// One connection of a /proc/net/tcp{,6} table: its two ends, its state and its owner.
struct ProcRow {
    PeerOwner::End local;
    PeerOwner::End remote;
    std::string state;
    uid_t uid = 0;
};

// Calls take(row) for each row of the table that parses, until it returns true.
template <typename Take>
void readProcRows(std::istream& table, Take take)
{
    std::string line;
    std::getline(table, line);  // column names
    while (std::getline(table, line)) {
        std::istringstream cols(line);
        std::string slot, local, remote, queues, timer, retransmits;
        ProcRow row;
        unsigned long uid = 0;
        if (!(cols >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >> uid))
            continue;
        if (!parseProcEnd(local, row.local) || !parseProcEnd(remote, row.remote))
            continue;
        row.uid = static_cast<uid_t>(uid);
        if (take(row))
            return;
    }
}

enum class DiagAnswer { Found, NotFound, Unavailable };

// A socket-diagnostics socket for the caller to own (-1 when the kernel has none). The kernel
// answers at once; the receive limit only keeps the server thread from hanging on a kernel
// that never does.
int openSockDiag()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd >= 0) {
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
}

DiagAnswer askSockDiag(const PeerOwner::End& client, const PeerOwner::End& server, uid_t& uid)
{
    const Fd fd(openSockDiag());
    if (fd.get() < 0)
        return DiagAnswer::Unavailable;

    const bool v4 = PeerOwner::isV4(client) && PeerOwner::isV4(server);
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;  // one socket, looked up exactly: no dump
    msg.nlh.nlmsg_seq = 1;
    msg.req.sdiag_family = v4 ? AF_INET : AF_INET6;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0U;
    // The socket wanted is the client's: its source is the client's end.
    msg.req.id.idiag_sport = htons(client.port);
    msg.req.id.idiag_dport = htons(server.port);
    if (v4) {
        std::memcpy(msg.req.id.idiag_src, client.addr.data() + 12, 4);
        std::memcpy(msg.req.id.idiag_dst, server.addr.data() + 12, 4);
    } else {
        std::memcpy(msg.req.id.idiag_src, client.addr.data(), 16);
        std::memcpy(msg.req.id.idiag_dst, server.addr.data(), 16);
    }
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return DiagAnswer::Unavailable;

    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0)
        return DiagAnswer::Unavailable;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR)
            // Also what a kernel without the TCP diagnostics module says: let /proc answer.
            return DiagAnswer::Unavailable;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The exact lookup may fall back to a listener on the same port: take only the socket
        // whose both ends are the ones asked for.
        PeerOwner::End src, dst;
        if (d->idiag_family == AF_INET) {
            uint8_t s[4], t[4];
            std::memcpy(s, d->id.idiag_src, 4);
            std::memcpy(t, d->id.idiag_dst, 4);
            src = PeerOwner::fromV4(s, ntohs(d->id.idiag_sport));
            dst = PeerOwner::fromV4(t, ntohs(d->id.idiag_dport));
        } else if (d->idiag_family == AF_INET6) {
            uint8_t s[16], t[16];
            std::memcpy(s, d->id.idiag_src, 16);
            std::memcpy(t, d->id.idiag_dst, 16);
            src = PeerOwner::fromV6(s, ntohs(d->id.idiag_sport));
            dst = PeerOwner::fromV6(t, ntohs(d->id.idiag_dport));
        } else {
            continue;
        }
        if (src == client && dst == server) {
            uid = d->idiag_uid;
            return DiagAnswer::Found;
        }
        return DiagAnswer::NotFound;
    }
    return DiagAnswer::Unavailable;
}

constexpr int kTcpListen = 10;  // TCP_LISTEN in the kernel's state numbers

// Every TCP listener of one family through a sock_diag dump; false when the interface cannot
// answer.
bool dumpListeners(int family, uint16_t port, std::vector<uid_t>& owners)
{
    const Fd fd(openSockDiag());
    if (fd.get() < 0)
        return false;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.nlh.nlmsg_seq = 2;
    msg.req.sdiag_family = static_cast<uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = 1U << kTcpListen;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(d->id.idiag_sport) != port)
                continue;
            PeerOwner::End local;
            if (d->idiag_family == AF_INET) {
                uint8_t a[4];
                std::memcpy(a, d->id.idiag_src, 4);
                local = PeerOwner::fromV4(a, port);
            } else {
                uint8_t a[16];
                std::memcpy(a, d->id.idiag_src, 16);
                local = PeerOwner::fromV6(a, port);
            }
            if (PeerOwner::reachableLocally(local))
                owners.push_back(d->idiag_uid);
        }
    }
}

}  // namespace

bool PeerOwner::reachableLocally(const End& e)
{
    static const std::array<uint8_t, 16> any{};
    std::array<uint8_t, 16> loop6{};
    loop6[15] = 1;
    if (e.addr == any || e.addr == loop6)
        return true;
    // 0.0.0.0 and 127.0.0.0/8 as held here (mapped).
    return isV4(e) && (e.addr[12] == 127 || (e.addr[12] == 0 && e.addr[13] == 0 && e.addr[14] == 0 && e.addr[15] == 0));
}

std::optional<std::vector<uid_t>> PeerOwner::listenersFromSockDiag(uint16_t port)
{
    std::vector<uid_t> owners;
    if (!dumpListeners(AF_INET, port, owners) || !dumpListeners(AF_INET6, port, owners))
        return std::nullopt;
    return owners;
}

std::vector<uid_t> PeerOwner::listenersInTable(std::istream& table, uint16_t port)
{
    std::vector<uid_t> owners;
    readProcRows(table, [&](const ProcRow& row) {
        if (row.state == "0A" && row.local.port == port && reachableLocally(row.local))
            owners.push_back(row.uid);
        return false;
    });
    return owners;
}

std::vector<uid_t> PeerOwner::listenersFromProcNet(uint16_t port)
{
    std::vector<uid_t> owners;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        if (!in)
            continue;
        for (uid_t uid : listenersInTable(in, port))
            owners.push_back(uid);
    }
    return owners;
}

std::vector<uid_t> PeerOwner::listenerOwners(uint16_t port)
{
    if (std::optional<std::vector<uid_t>> owners = listenersFromSockDiag(port))
        return *owners;
    return listenersFromProcNet(port);
}

PeerOwner::End PeerOwner::fromV4(const uint8_t (&bytes)[4], uint16_t port)
{
    End e;
    std::memcpy(e.addr.data(), kMappedPrefix, 12);
    std::memcpy(e.addr.data() + 12, bytes, 4);
    e.port = port;
    return e;
}

PeerOwner::End PeerOwner::fromV6(const uint8_t (&bytes)[16], uint16_t port)
{
    End e;
    std::memcpy(e.addr.data(), bytes, 16);
    e.port = port;
    return e;
}

bool PeerOwner::isV4(const End& e) { return std::memcmp(e.addr.data(), kMappedPrefix, 12) == 0; }

std::optional<uid_t> PeerOwner::fromSockDiag(const End& client, const End& server)
{
    uid_t uid = 0;
    if (askSockDiag(client, server, uid) == DiagAnswer::Found)
        return uid;
    return std::nullopt;
}

std::optional<uid_t> PeerOwner::findInTable(std::istream& table, const End& client, const End& server)
{
    std::optional<uid_t> owner;
    readProcRows(table, [&](const ProcRow& row) {
        if (row.local == client && row.remote == server)
            owner = row.uid;
        return owner.has_value();
    });
    return owner;
}

std::optional<uid_t> PeerOwner::fromProcNet(const End& client, const End& server)
{
    // An IPv4 connection may come from an IPv6 socket (a mapped address): both tables are read.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        if (!in)
            continue;
        if (const std::optional<uid_t> uid = findInTable(in, client, server))
            return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> PeerOwner::ownerOf(const End& client, const End& server)
{
    uid_t uid = 0;
    switch (askSockDiag(client, server, uid)) {
    case DiagAnswer::Found:
        return uid;
    case DiagAnswer::NotFound:
        // The kernel found another socket than the one asked for; the tables may know better
        // (an IPv6 socket with a mapped address, say).
    case DiagAnswer::Unavailable:
        break;
    }
    return fromProcNet(client, server);
}
