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
#include "HttpProbe.h"
#include "LoopbackListener.h"
#include "TempDir.h"
#include "TestUser.h"
#include "WsClient.h"
#include "AgentVersion.h"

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
    // Verbose: the received messages are logged, and what those lines show is under test.
    AgentProcess agent{{"--verbose"}};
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
    EXPECT_TRUE(agent.waitForOutput("Page connected", 5000));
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
    // A page on a loopback address counts as local only while this user serves it.
    LoopbackListener pages;
    const int goneport = freePort();  // nothing listens there
    const std::string served = std::to_string(pages.port());
    const struct {
        std::string origin;
        bool accepted;
    } cases[] = {
        {"http://localhost:" + served, true},
        {"https://127.0.0.1:" + served, true},
        {"http://[::1]:" + served, true},
        {"http://localhost:" + std::to_string(goneport), false},
        {"https://evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        WsClient client;
        int status = 0;
        const bool ok = client.connect(agent.port(), c.origin, "", &status);
        EXPECT_EQ(ok, c.accepted);
        if (ok)
            EXPECT_EQ(client.next(5000).value_or(""), kGreeting);
        else
            EXPECT_EQ(status, 403);
    }
    EXPECT_TRUE(agent.waitForOutput("https://evil.example", 5000));
    EXPECT_TRUE(agent.waitForOutput("nothing listens on port " + std::to_string(goneport), 5000)) << agent.log();

    const std::string local = "127.0.0.1:" + std::to_string(agent.port());
    EXPECT_EQ(rawHandshakeStatus(agent.port(), local, ""), 101);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "localhost", "http://localhost:" + served), 101);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "rebound.example:9100", ""), 403);
    EXPECT_EQ(rawHandshakeStatus(agent.port(), "evil.example", "http://localhost:" + served), 403);
}

TEST_F(AgentServer, StatusTellsAPageWhetherItsOriginMayConnect)
{
    LoopbackListener pages;
    const std::string page = "http://localhost:" + std::to_string(pages.port());
    const std::string page2 = "http://127.0.0.1:" + std::to_string(pages.port());
    const std::string full = R"({"agent":"upload-agent","origin":"allowed","protocol":"2,7,122,25521","version":")" +
                             std::string(UPLOAD_AGENT_VERSION) + "\"}\n";
    const std::string refused = "{\"agent\":\"upload-agent\",\"origin\":\"refused\"}\n";
    const struct Row {
        const char* method;
        const char* path;
        std::string origin;
        int status;
        std::string body;  // checked for 200 only
    } rows[] = {
        {"GET", "/status", page, 200, full},
        {"GET", "/status?t=1", page2, 200, full},
        {"GET", "/status", "", 200, full},
        {"GET", "/status", "https://evil.example", 200, refused},
        {"GET", "/status", "null", 200, refused},
        {"POST", "/status", page, 405, ""},
        {"DELETE", "/status", "", 405, ""},
        {"GET", "/", page, 404, ""},
        {"GET", "/status/", "", 404, ""},
        {"PUT", "/upload", "", 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path + " from " + row.origin);
        const HttpAnswer a =
            httpExchange("127.0.0.1", agent.port(), plainRequest(row.method, row.path, row.origin, "127.0.0.1", agent.port()));
        EXPECT_EQ(a.status, row.status) << a.head;
        if (row.status != 200)
            continue;
        EXPECT_EQ(a.body, row.body);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        // A page's fetch may read the answer only when its origin is named.
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), row.origin);
    }
    EXPECT_EQ(httpExchange("127.0.0.1", agent.port(), plainRequest("POST", "/status", "", "127.0.0.1", agent.port()))
                  .header("Allow"),
              "GET");
    // A rebound host name gets nothing, not even the short answer.
    EXPECT_EQ(httpExchange("127.0.0.1", agent.port(),
                           "GET /status HTTP/1.1\r\nHost: rebound.example:9100\r\nConnection: close\r\n\r\n")
                  .status,
              403);

    // Still serving pages after all of that.
    WsClient c;
    ASSERT_TRUE(c.connect(agent.port(), page));
    EXPECT_EQ(c.next(5000).value_or(""), kGreeting);
}

TEST_F(AgentServer, WithoutADisplayDialogsAnswerAtOnceWithAnEmptySelection)
{
    WsClient c;
    ASSERT_TRUE(c.connect(agent.port()));
    ASSERT_EQ(c.next(5000).value_or(""), kGreeting);
    const struct Row {
        const char* command;
        const char* list;
    } rows[] = {{"open_files", "files"}, {"open_folders", "folders"}, {"open_files", "files"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        c.send(std::string("{\"name\":\"") + row.command + "\"}");
        const auto answer = c.waitFor(row.command, 1000);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE((*answer)[row.list].isArray());
        EXPECT_EQ((*answer)[row.list].size(), 0u);
    }
    EXPECT_TRUE(agent.waitForOutput("dialogs need a desktop", 5000)) << agent.log();
    // Pasting still runs (an empty clipboard sends nothing), and the session goes on serving.
    c.send(R"({"name":"paste_files"})");
    c.send(R"({"name":"open_folders"})");
    const auto after = c.waitFor("open_folders", 1000);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)["folders"].size(), 0u);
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
    EXPECT_NE(err.find("Duplicate start detected, start failed"), std::string::npos) << err;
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
    EXPECT_NE(agent.log().find("Upload agent stopped"), std::string::npos) << agent.log();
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

// A killed agent leaves nothing that turns away the next one, even in a temp folder made anew
// whose files may get the killed agent's inodes.
TEST(AgentStart, KilledAgentsInRemadeTempFoldersNeverBlockTheNextStart)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TempDir tmp;
        AgentProcess agent({}, tmp.path());
        ASSERT_TRUE(agent.start()) << agent.err();
        agent.kill();
    }
}

TEST(AgentStart, ATakenPortIsNamedAndWithoutADisplayTheAgentEnds)
{
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "held on ::1 only" : "held by another agent on 127.0.0.1");
        AgentProcess holder;
        LoopbackListener v6Holder(true);
        int port = 0;
        if (v6) {
            if (v6Holder.port() == 0)
                continue;  // no IPv6 loopback on this machine
            port = v6Holder.port();
        } else {
            ASSERT_TRUE(holder.start());
            port = holder.port();
        }
        AgentProcess late;  // its own single-instance key: only the port is in its way
        late.start(port, false);
        const int status = late.child().wait(15000);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "still running";
        const std::string named = "Port " + std::to_string(port) + " is taken on " + (v6 ? "[::1]" : "127.0.0.1");
        EXPECT_NE(late.err().find(named), std::string::npos) << late.log();
        EXPECT_NE(late.err().find("perhaps another user's upload agent"), std::string::npos);
        EXPECT_NE(late.err().find("port=" + std::to_string(port + 1)), std::string::npos);
    }
}

TEST(SingleInstancePerUser, AnotherUsersAgentStartsBesideThisOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    TestUser user("uasecond");
    ASSERT_TRUE(user.ok()) << "useradd failed";
    TempDir shared;
    boost::filesystem::permissions(shared.path(), boost::filesystem::all_all);
    // Both agents share one temp folder, as every user of a machine shares /tmp.
    AgentProcess mine({}, shared.path());
    ASSERT_TRUE(mine.start()) << mine.err();
    AgentProcess theirs({}, shared.path());
    theirs.setLauncher(user.launcher());
    theirs.setEnv({"HOME=" + shared.path()});
    ASSERT_TRUE(theirs.start()) << theirs.err();
    // Each agent answers its own user only, so the other agent is reached as that user.
    struct Probe {
        int port;
    } probe{theirs.port()};
    const int status = user.runAs(
        [](void* arg) {
            const int port = static_cast<Probe*>(arg)->port;
            return httpExchange("127.0.0.1", port, upgradeRequest("", "127.0.0.1", port)).status;
        },
        &probe);
    EXPECT_EQ(status, 101);
    EXPECT_EQ(theirs.stop(), 0) << theirs.err();
    EXPECT_EQ(mine.stop(), 0) << mine.err();
}
