// The agent serves its own user only: clients of other users (root among them) get 403.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <boost/filesystem.hpp>

#include "AgentProcess.h"
#include "HttpProbe.h"
#include "LoopbackListener.h"
#include "TempDir.h"
#include "TestUser.h"

namespace {

struct Probe {
    std::string address;
    int port;
    std::string request;
};

int probeStatus(void* arg)
{
    const auto* p = static_cast<const Probe*>(arg);
    return httpExchange(p->address, p->port, p->request).status;
}

// A listening socket on 127.0.0.1 held by a child process running as a given user, as that
// user's web server for pages would be.
class ListenerOf {
public:
    explicit ListenerOf(const TestUser& user)
    {
        int portPipe[2], holdPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(holdPipe) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(portPipe[0]);
            ::close(holdPipe[1]);
            int port = 0;
            if (::setgroups(0, nullptr) == 0 && ::setgid(user.gid()) == 0 && ::setuid(user.uid()) == 0) {
                LoopbackListener l;
                port = l.port();
                (void)!::write(portPipe[1], &port, sizeof port);
                char c;
                (void)!::read(holdPipe[0], &c, 1);  // until the parent lets go
            } else {
                (void)!::write(portPipe[1], &port, sizeof port);
            }
            ::_exit(0);
        }
        ::close(portPipe[1]);
        ::close(holdPipe[0]);
        m_hold = holdPipe[1];
        if (::read(portPipe[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(portPipe[0]);
    }
    ~ListenerOf()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    ListenerOf(const ListenerOf&) = delete;
    ListenerOf& operator=(const ListenerOf&) = delete;
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    int m_port = 0;
};

}  // namespace

TEST(PeerUser, OnlyTheAgentsOwnUserIsServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "creating users needs root";
    TestUser owner("uaowner"), other("uaother");
    ASSERT_TRUE(owner.ok() && other.ok()) << "useradd failed";
    TempDir tmp;
    ASSERT_EQ(::chown(tmp.path().c_str(), owner.uid(), owner.gid()), 0);
    AgentProcess agent({}, tmp.path());
    agent.setLauncher(owner.launcher());
    agent.setEnv({"HOME=" + tmp.path()});
    ASSERT_TRUE(agent.start()) << agent.out() << agent.err();

    // Pages on a loopback port count as local only when the agent's user serves them: any user
    // can serve a page there, and the owner's browser would then drive the agent for it. (First,
    // as refusals are logged a few a second.)
    const ListenerOf ownersPages(owner), othersPages(other);
    ASSERT_NE(ownersPages.port(), 0);
    ASSERT_NE(othersPages.port(), 0);
    const struct PageRow {
        int pagePort;
        int status;
    } pageRows[] = {{ownersPages.port(), 101}, {othersPages.port(), 403}};
    for (const PageRow& row : pageRows) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(row.pagePort);
        SCOPED_TRACE(origin);
        Probe probe{"127.0.0.1", agent.port(), upgradeRequest(origin, "127.0.0.1", agent.port())};
        EXPECT_EQ(owner.runAs(probeStatus, &probe), row.status);
    }
    EXPECT_TRUE(agent.waitForOutput("port " + std::to_string(othersPages.port()) + " belongs to user id " +
                                        std::to_string(other.uid()),
                                    5000))
        << agent.log();

    enum Who { Owner, Other, Root };
    const struct Row {
        Who who;
        bool upgrade;
        int status;
    } rows[] = {
        {Other, true, 403}, {Other, false, 403}, {Root, true, 403}, {Root, false, 403},
        {Owner, true, 101}, {Owner, false, 200},
    };
    int addressesTried = 0;
    for (const std::string address : {"127.0.0.1", "::1"}) {
        if (address == "::1" && agent.log().find("[::1]:" + std::to_string(agent.port())) == std::string::npos) {
            // The machine has no IPv6 loopback, so the agent listens on 127.0.0.1 alone.
            continue;
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(address + (row.who == Owner ? " owner" : row.who == Other ? " other" : " root") +
                         (row.upgrade ? " websocket" : " status"));
            Probe probe{address, agent.port(),
                        row.upgrade ? upgradeRequest("", address, agent.port())
                                    : plainRequest("GET", "/status", "", address, agent.port())};
            const int status = row.who == Root    ? probeStatus(&probe)
                               : row.who == Owner ? owner.runAs(probeStatus, &probe)
                                                  : other.runAs(probeStatus, &probe);
            EXPECT_EQ(status, row.status);
        }
        ++addressesTried;
    }
    EXPECT_GE(addressesTried, 1);
    EXPECT_TRUE(agent.waitForOutput("user id " + std::to_string(other.uid()), 5000)) << agent.log();
    EXPECT_TRUE(agent.waitForOutput("user id 0:", 5000)) << agent.log();

    EXPECT_EQ(agent.stop(), 0) << agent.err();
}

TEST(PeerUser, AnAgentThatCannotSeeItsOwnUserRefusesEveryone)
{
    // In a user namespace that maps no one, every user looks like the overflow id, the agent's
    // own among them: telling them apart is impossible, so nobody is let in.
    AgentProcess agent;
    agent.setLauncher({"/usr/bin/unshare", "-U"});
    if (!agent.start())
        GTEST_SKIP() << "no user namespaces here: " << agent.err();
    const std::string address = "127.0.0.1";
    EXPECT_EQ(httpExchange(address, agent.port(), upgradeRequest("", address, agent.port())).status, 403);
    EXPECT_EQ(httpExchange(address, agent.port(), plainRequest("GET", "/status", "", address, agent.port())).status, 403);
    EXPECT_TRUE(agent.waitForOutput("user namespace", 5000)) << agent.log();
}
