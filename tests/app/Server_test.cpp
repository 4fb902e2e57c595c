// The real agent binary on a free port, driven by a real WebSocket client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "AgentProcess.h"
#include "TempDir.h"
#include "WsClient.h"

namespace {

const char* const kGreeting = "{\"name\":\"load_complete_edge\"}\n";

// A hand-written upgrade request, for headers a WebSocket client library will not let us forge.
int rawHandshakeStatus(int port, const std::string& host, const std::string& origin)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return -1;
    std::string req = "GET / HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        req += "Origin: " + origin + "\r\n";
    req += "\r\n";
    (void)!::write(fd, req.data(), req.size());
    char buf[256] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n < 12)
        return -1;
    return std::atoi(buf + 9);  // "HTTP/1.1 403 ..."
}

class AgentServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start()) << agent.log(); }
    AgentProcess agent;
};

}  // namespace

TEST_F(AgentServer, GreetsEveryClientWithItsOwnGreeting)
{
    WsClient a, b;
    ASSERT_TRUE(a.connect(agent.port()));
    ASSERT_TRUE(b.connect(agent.port()));
    EXPECT_EQ(a.next(5000).value_or(""), kGreeting);
    EXPECT_EQ(b.next(5000).value_or(""), kGreeting);
    EXPECT_FALSE(a.next(300).has_value());
    EXPECT_TRUE(agent.waitForOutput("连接成功", 5000));
}

TEST_F(AgentServer, JunkGetsNoReplyAndLeavesTheSessionUsable)
{
    WsClient c;
    ASSERT_TRUE(c.connect(agent.port()));
    ASSERT_EQ(c.next(5000).value_or(""), kGreeting);
    c.send("garbage");
    c.send(R"({"name":"no_such_command"})");
    c.send(R"({"id":"x"})");
    c.send("[1,2,3]");
    c.send(R"({"name":{"nested":true}})");
    c.send(std::string(200000, '[') + std::string(200000, ']'));
    c.sendBinary(std::string("\x00\x01\xff{", 4));
    EXPECT_FALSE(c.next(800).has_value());
    EXPECT_FALSE(c.isClosed());

    // The session still dispatches: the agent is alive and answers a new connection too.
    c.send(R"({"name":"stop_queue"})");
    WsClient d;
    ASSERT_TRUE(d.connect(agent.port()));
    EXPECT_EQ(d.next(5000).value_or(""), kGreeting);
    // Logged, but a text that is no JSON by its length only: it may hold anything.
    EXPECT_TRUE(agent.waitForOutput("(7 bytes that are not JSON)", 5000));
    EXPECT_EQ(agent.log().find("garbage"), std::string::npos);
}

TEST_F(AgentServer, InvalidUtf8ClosesOnlyThatConnection)
{
    WsClient bad;
    ASSERT_TRUE(bad.connect(agent.port()));
    ASSERT_TRUE(bad.next(5000).has_value());
    bad.send(std::string("{\"name\":\"\xc3\x28\"}"));
    WsClient good;
    ASSERT_TRUE(good.connect(agent.port()));
    EXPECT_EQ(good.next(5000).value_or(""), kGreeting);
}

TEST_F(AgentServer, RefusesForeignPagesAndAcceptsLocalOnes)
{
    const struct {
        const char* origin;
        const char* host;
        bool accepted;
    } cases[] = {
        {"http://localhost:8080", "", true},
        {"https://127.0.0.1", "", true},
        {"https://evil.example", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " / " + c.host);
        WsClient client;
        int status = 0;
        const bool ok = client.connect(agent.port(), c.origin, c.host, &status);
        EXPECT_EQ(ok, c.accepted);
        if (ok)
            EXPECT_EQ(client.next(5000).value_or(""), kGreeting);
        else
            EXPECT_EQ(status, 403);
    }
    EXPECT_TRUE(agent.waitForOutput("https://evil.example", 5000));

    const std::string local = "127.0.0.1:" + std::to_string(agent.port());
    EXPECT_EQ(rawHandshakeStatus(agent.port(), local, ""), 101);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "localhost", "http://localhost:3000"), 101);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "rebound.example:9100", ""), 403);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "evil.example", "http://localhost:8080"), 403);
}

TEST_F(AgentServer, ListensOnLoopbackOnly)
{
    // Any non-loopback address of this machine must refuse; 127.0.0.2 stands in for one.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(agent.port()));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(AgentServer, SecondStartIsRefusedAndTheFirstKeepsServing)
{
    std::string err;
    EXPECT_EQ(agent.runSecond(freePort(), err), 0);
    EXPECT_NE(err.find("检测到重复启动，启动失败"), std::string::npos) << err;
    WsClient c;
    ASSERT_TRUE(c.connect(agent.port()));
    EXPECT_EQ(c.next(5000).value_or(""), kGreeting);
}

TEST_F(AgentServer, StopsInOrderOnTermination)
{
    WsClient c;
    ASSERT_TRUE(c.connect(agent.port()));
    ASSERT_TRUE(c.next(5000).has_value());
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_NE(agent.log().find("websocket stop ok"), std::string::npos) << agent.log();
}

TEST(AgentStart, RestartsAfterBeingKilled)
{
    AgentProcess first;
    ASSERT_TRUE(first.start());
    first.kill();
    AgentProcess second({}, first.tmpDir());
    ASSERT_TRUE(second.start()) << second.err();
    WsClient c;
    ASSERT_TRUE(c.connect(second.port()));
    EXPECT_EQ(c.next(5000).value_or(""), kGreeting);
}

TEST(AgentStart, TakenPortIsReportedInTheLog)
{
    AgentProcess holder;
    ASSERT_TRUE(holder.start());
    // A second agent (own single-instance key) on the same port cannot listen.
    AgentProcess late;
    late.start(holder.port());
    EXPECT_TRUE(late.waitForOutput("服务启动失败", 10000)) << late.log();
    EXPECT_TRUE(late.child().running());
    EXPECT_EQ(late.stop(), 0);
}

TEST(SingleInstancePerUser, AnotherUsersAgentStartsBesideThisOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root (an unprivileged user namespace maps the test to nobody)";
    TempDir shared;
    boost::filesystem::permissions(shared.path(), boost::filesystem::all_all);
    // Both agents share one temp folder, as every user of a machine shares /tmp.
    AgentProcess mine({}, shared.path());
    ASSERT_TRUE(mine.start()) << mine.err();
    AgentProcess theirs({}, shared.path());
    theirs.setLauncher({"/usr/bin/unshare", "-U"});
    ASSERT_TRUE(theirs.start()) << theirs.err();
    WsClient c;
    ASSERT_TRUE(c.connect(theirs.port()));
    EXPECT_EQ(c.next(5000).value_or(""), kGreeting);
    EXPECT_EQ(theirs.stop(), 0) << theirs.err();
    EXPECT_EQ(mine.stop(), 0) << mine.err();
}
