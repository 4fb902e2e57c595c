// Pages that do not behave: one that never reads its events, storms of refused handshakes; and
// an agent told to end in any of these states.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "Eventually.h"
#include "TempDir.h"
#include "WsClient.h"

namespace {

// A WebSocket client written by hand that sends frames and never reads what comes back.
class DeafClient {
public:
    // Connects, then writes the upgrade request with a fixed key; the answer is never read, and
    // open() is true only if the whole request went out.
    explicit DeafClient(int port)
    {
        m_fd = connectLoopback(port);
        if (m_fd < 0)
            return;
        const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        m_open = writeAll(req);
    }
    ~DeafClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DeafClient(const DeafClient&) = delete;
    DeafClient& operator=(const DeafClient&) = delete;

    // One masked text frame; false once the agent no longer takes them.
    bool sendText(const std::string& text)
    {
        // 0x81 is a final frame with the text opcode; every length byte below carries 0x80 because
        // frames from a client must be masked.
        std::string frame(1, static_cast<char>(0x81));
        const size_t n = text.size();
        // The three length forms: up to 125 fits in seven bits; up to 65535 follows marker 126 as
        // two big-endian bytes; above that, marker 127 and eight bytes. A command with a
        // 60,000-byte path takes the second form, a 60 MiB message the third.
        if (n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n & 0xff);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
        }
        // The key is fixed and each payload byte is XORed with mask[i % 4], so byte 0 and byte 4
        // both use 0x11.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (size_t i = 0; i < n; ++i)
            frame += static_cast<char>(text[i] ^ mask[i % 4]);
        // This returns false once the agent has stopped reading long enough for the socket to stay
        // unwritable.
        return writeAll(frame);
    }
    // Reads (and drops) what is waiting until the agent closes the connection or time runs out.
    bool closedByPeer(int timeoutMs)
    {
        // Polls in 100 ms steps until the deadline; a read of zero (orderly close) or below zero
        // (error) both count as closed, and data read on the way is dropped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return true;
        }
        return false;
    }
    bool open() const { return m_open; }

private:
    // Each round waits up to two seconds for room, then sends what is left from done onward, so
    // partial sends are resumed. MSG_NOSIGNAL turns a write to a closed peer into an error return
    // instead of SIGPIPE, which would end the test process.
    bool writeAll(const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;  // the agent stopped reading us
            const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_open = false;
};

// Returns the resident size in kB as the status file shows it, or -1 when there is no VmRSS line;
// stol skips the spaces after the six-character label and stops at the unit.
long vmRssKib(pid_t pid)
{
    const std::string status = TempDir::readAll("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

}  // namespace

TEST(Flood, APageThatNeverReadsIsClosedAndTheOthersAreServed)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.err();
    DeafClient deaf(agent.port());
    ASSERT_TRUE(deaf.open());
    // The page has to be configured before the agent serves its commands.
    ASSERT_TRUE(deaf.sendText(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/u"}})"));
    // Each command is answered with its long path: the answers pile up unread.
    const std::string path(60000, 'p');
    // Each command names a folder that does not exist under a path of about 60,000 bytes.
    const std::string cmd = R"({"name":"add_folder","pathLoc":"/nowhere/)" + path + R"("})";
    int sent = 0;
    // Stops after 2000 commands or as soon as a frame cannot be written within two seconds,
    // whichever comes first.
    for (; sent < 2000 && deaf.sendText(cmd); ++sent) {
    }
    EXPECT_TRUE(eventually([&] { return agent.log().find("connection closed") != std::string::npos; }, 20000))
        << "sent " << sent << " commands";
    // Reading here drains what the agent wrote before closing, until the end of the stream shows
    // the close.
    EXPECT_TRUE(deaf.closedByPeer(20000));
    // What the closed connection held is given back, and another page is served at once.
#ifndef SANITIZED_BUILD
    EXPECT_LT(vmRssKib(agent.child().pid()), 200 * 1024);
#endif
    WsClient page;
    ASSERT_TRUE(page.connect(agent.port()));
    // The new page's greeting within two seconds shows the agent is not still busy with the closed
    // one.
    EXPECT_TRUE(page.next(2000).has_value());
}

TEST(Flood, RefusedHandshakesAreLoggedAFewASecond)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.err();
    const auto start = std::chrono::steady_clock::now();
    // Each try has an Origin the agent refuses, 5000 characters longer than usual, and must fail
    // its handshake.
    for (int i = 0; i < 200; ++i) {
        WsClient c;
        int status = 0;
        EXPECT_FALSE(c.connect(agent.port(), "http://evil.example/" + std::string(5000, 'x'), "", &status, 2000));
    }
    // The time the tries took sets the bound on refusal lines below.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WsClient ok;
    ASSERT_TRUE(ok.connect(agent.port()));  // the page that belongs here still gets in
    size_t lines = 0;
    const std::string out = agent.log();
    // Counts every occurrence; searching from at + 1 moves past the one just found.
    for (size_t at = out.find("Connection refused, Origin"); at != std::string::npos; at = out.find("Connection refused, Origin", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    // At most five lines a second plus two seconds of slack: a run of three seconds allows 25
    // lines.
    EXPECT_LE(lines, static_cast<size_t>(5 * (seconds + 2)));
    // A refused origin's line shows only the start of it.
    EXPECT_EQ(out.find(std::string(300, 'x')), std::string::npos);
}

TEST(Flood, TerminationEndsTheAgentWithinFiveSecondsInEveryState)
{
    // Each row names a state and how to bring a fresh agent into it.
    struct Row {
        const char* name;
        // Brings the agent into the state; the returned objects live until it has ended.
        std::function<std::shared_ptr<void>(AgentProcess&, TempDir&)> enter;
    };
    // Returns an empty pointer if the connection or its greeting fails; after init it waits for
    // load_complete but returns the page whether or not it came.
    const auto configured = [](int port) {
        auto page = std::make_shared<WsClient>();
        if (!page->connect(port) || !page->next(5000))
            return std::shared_ptr<WsClient>();
        page->send(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/u"}})");
        page->waitFor("load_complete", 5000);
        return page;
    };
    const Row rows[] = {
        {"idle", [](AgentProcess&, TempDir&) { return std::shared_ptr<void>(); }},
        {"a selection asked for",
         [&](AgentProcess& agent, TempDir&) {
             auto page = configured(agent.port());
             // Without a display the agent answers at once instead of opening a dialog.
             if (page) {
                 page->send(R"({"name":"open_files"})");
                 page->waitFor("open_files", 5000);
             }
             return std::shared_ptr<void>(page);
         }},
        {"hashing a large file",
         [&](AgentProcess& agent, TempDir& dir) {
             auto page = configured(agent.port());
             // 400 MiB keeps the hash running when the signal comes; the md5_process event shows
             // it has started.
             const std::string path = dir.writePattern("big.bin", 400LL * 1024 * 1024);
             if (page)
                 page->send(R"({"name":"check_file","id":"abc","pathLoc":")" + path + R"("})");
             if (page)
                 page->waitFor("md5_process", 5000);
             return std::shared_ptr<void>(page);
         }},
        {"building a large scan listing",
         [&](AgentProcess& agent, TempDir& dir) {
             auto page = configured(agent.port());
             // 4000 files spread over 40 folders, a hundred each, since i % 40 picks the folder.
             for (int i = 0; i < 4000; ++i)
                 dir.write("tree/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt", "x");
             if (!page)
                 return std::shared_ptr<void>();
             page->send(R"({"name":"add_folder","pathLoc":")" + dir.file("tree") + R"("})");
             // The id the agent gave the added folder is what scan_folder asks for; if nothing was
             // added, no scan is asked for.
             const auto added = page->waitFor("open_folders", 5000);
             if (added)
                 page->send(R"({"name":"scan_folder","id":")" + (*added)["folders"][0]["id"].asString() + R"("})");
             // The pause lets the scan get under way before the signal.
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             return std::shared_ptr<void>(page);
         }},
        {"storing a child update of 20,000 children",
         [&](AgentProcess& agent, TempDir& dir) {
             auto page = configured(agent.port());
             dir.write("few/a.txt", "a");
             if (!page)
                 return std::shared_ptr<void>();
             // The folder is added and scanned first so the update names an id the agent knows.
             page->send(R"({"name":"add_folder","pathLoc":")" + dir.file("few") + R"("})");
             const auto added = page->waitFor("open_folders", 5000);
             if (!added)
                 return std::shared_ptr<void>(page);
             const std::string id = (*added)["folders"][0]["id"].asString();
             page->send(R"({"name":"scan_folder","id":")" + id + R"("})");
             page->waitFor("scan_complete", 5000);
             std::string cmd = R"({"name":"update_childs","id":")" + id + R"(","files":[)";
             // Each of the 20,000 entries has its own id and one field.
             for (int i = 0; i < 20000; ++i)
                 cmd += (i ? "," : "") + std::string(R"({"id":"child)") + std::to_string(i) +
                        R"(","fields":{"k":"v"}})";
             page->send(cmd + "]}");
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             return std::shared_ptr<void>(page);
         }},
        {"taking in a 60 MiB message",
         [&](AgentProcess& agent, TempDir&) {
             auto page = configured(agent.port());
             // A single text value of 60 MiB, so the signal may land while the agent is still
             // reading or parsing it.
             if (page)
                 page->send(R"({"name":"update_childs","id":"x","files":")" + std::string(60 * 1024 * 1024, '0') +
                            R"("})");
             return std::shared_ptr<void>(page);
         }},
        {"a page that never reads",
         [](AgentProcess& agent, TempDir&) {
             // The client object is returned so its socket stays open, with unread answers piled
             // up, until the agent has ended.
             auto deaf = std::make_shared<DeafClient>(agent.port());
             deaf->sendText(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/u"}})");
             const std::string cmd = R"({"name":"add_folder","pathLoc":"/nowhere/)" + std::string(60000, 'p') + R"("})";
             for (int i = 0; i < 100 && deaf->sendText(cmd); ++i) {
             }
             return std::shared_ptr<void>(deaf);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own directory and agent, so no state carries over from the row before.
        TempDir dir;
        AgentProcess agent;
        ASSERT_TRUE(agent.start()) << agent.err();
        // Whatever enter returns is held until the end of this round, after the wait, so no
        // connection closes before the signal.
        const auto held = row.enter(agent, dir);
        const auto start = std::chrono::steady_clock::now();
        ::kill(agent.child().pid(), SIGTERM);
        // The wait is capped at five seconds and a status of zero is expected, so an agent that
        // hangs or ends badly fails the row.
        const int status = agent.child().wait(5000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(status, 0) << ms.count() << " ms\n" << agent.err();
        EXPECT_LT(ms.count(), 5000);
    }
}

// Every page's heartbeat is sent by one thread of the agent: pages do not cost a thread each.
TEST(Flood, ManyConfiguredPagesShareOneHeartbeatThread)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.err();
    // Reads the thread count from the status file; stoi skips the spaces after the eight-character
    // label.
    const auto threadsOf = [](pid_t pid) {
        const std::string status = TempDir::readAll("/proc/" + std::to_string(pid) + "/status");
        const auto at = status.find("Threads:");
        return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
    };
    // Taken before any page connects, as the idle count.
    const int before = threadsOf(agent.child().pid());
    const int pages = 150;
    std::vector<std::unique_ptr<WsClient>> open;
    for (int i = 0; i < pages; ++i) {
        auto page = std::make_unique<WsClient>();
        ASSERT_TRUE(page->connect(agent.port()));
        ASSERT_TRUE(page->next(5000));
        // Each page is configured with a KeepAlive so the agent sends it heartbeats.
        page->send(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/u","KeepAlive":{"time":1}}})");
        ASSERT_TRUE(page->waitFor("load_complete", 5000)) << i;
        open.push_back(std::move(page));
    }
    // Every page still hears its heartbeat.
    for (auto& page : open)
        EXPECT_TRUE(page->waitFor("keep_alive", 5000));
    const int during = threadsOf(agent.child().pid());
    std::cout << "agent threads: " << before << " idle, " << during << " with " << pages << " configured pages"
              << std::endl;
    // 150 pages may add at most four threads, so the heartbeats cannot each have a thread of their
    // own.
    EXPECT_LT(during, before + 5);
}

// A message near the 64 MiB limit neither freezes the other pages for more than a second nor
// leaves the agent holding many times its size.
TEST(Flood, ABigMessageFreezesNoOtherPage)
{
    struct Row {
        const char* name;
        std::string text;
        bool answered;  // the big page hears a refusal once its message is handled
    };
    // 60 MiB is 62,914,560 bytes, below the 64 MiB limit on a message.
    const size_t size = 60 * 1024 * 1024;
    const Row rows[] = {
        {"60 MiB of zeros in a text", R"({"name":"update_childs","id":"x","files":")" + std::string(size, '0') + R"("})", true},
        {"60 MiB of zeros as a number", std::string(size, '0'), false},
        {"60 MiB of zeros in an array", [&] {
             // Starts with one zero, then appends ",0" until the size is reached: about 31 million
             // elements.
             std::string t = R"({"name":"update_childs","id":"x","files":[0)";
             t.reserve(size + 64);
             while (t.size() < size)
                 t += ",0";
             return t + "]}";
         }(), false},
        {"a child update of 900,000 children", [&] {
             // Children are appended until the text reaches the size, each with its own id built
             // from i.
             std::string t = R"({"name":"update_childs","id":"x","files":[)";
             t.reserve(size + 64);
             for (int i = 0; t.size() < size; ++i)
                 t += (i ? "," : "") + std::string(R"({"id":"0123456789abcdef0123456789)") + std::to_string(100000 + i) +
                      R"(","fields":{"k":"v"}})";
             return t + "]}";
         }(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        AgentProcess agent;
        ASSERT_TRUE(agent.start()) << agent.err();
        // A six-byte file keeps each check_file round short, so its time shows how long the agent
        // was held up.
        const std::string six = dir.write("six.txt", "sixsix");
        WsClient big, other;
        // Both connections must get their greeting; only the other one is sent init.
        ASSERT_TRUE(big.connect(agent.port()) && big.next(5000));
        ASSERT_TRUE(other.connect(agent.port()) && other.next(5000));
        other.send(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/u"}})");
        ASSERT_TRUE(other.waitFor("load_complete", 5000));
        // Taken before the big message, as the base for every memory bound below.
        const long rssBefore = vmRssKib(agent.child().pid());
        big.send(row.text);
        long rssMost = rssBefore;
        long worstMs = 0;
        // Eight timed rounds with 150 ms pauses spread the checks over more than a second while
        // the big message is handled.
        for (int round = 0; round < 8; ++round) {
            const auto asked = std::chrono::steady_clock::now();
            // Each round uses its own id, c0 to c7.
            other.send(R"({"name":"check_file","id":"c)" + std::to_string(round) + R"(","pathLoc":")" + six + R"("})");
            const auto answer = other.waitFor("md5_complete", 10000);
            ASSERT_TRUE(answer) << round;
            worstMs = std::max<long>(worstMs, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    std::chrono::steady_clock::now() - asked)
                                                                    .count()));
            // Keeps the highest resident size seen during the rounds.
            rssMost = std::max(rssMost, vmRssKib(agent.child().pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        // Handled (refused: no such folder), and its memory given back.
        if (row.answered) {
            // Rows marked as answered wait up to 30 seconds for the refusal.
            EXPECT_TRUE(big.waitFor("post_error", 30000));
        }
#ifndef SANITIZED_BUILD
        // Freeing millions of parsed values takes a moment after the answer.
        eventually([&] { return vmRssKib(agent.child().pid()) - rssBefore < 2L * static_cast<long>(size) / 1024; },
                   5000);
#endif
        const long rssAfter = vmRssKib(agent.child().pid());
        std::cout << row.name << ": worst answer " << worstMs << " ms, RSS " << rssBefore / 1024 << " -> most "
                  << rssMost / 1024 << " -> " << rssAfter / 1024 << " MiB" << std::endl;
        // Even the slowest of the eight answers has to come within a second.
        EXPECT_LT(worstMs, 1000);
#ifndef SANITIZED_BUILD
        // The size is divided by 1024 because resident size is read in kB: peak growth must stay
        // under ten times the message (600 MiB).
        EXPECT_LT(rssMost - rssBefore, 10L * static_cast<long>(size) / 1024);
        // What is left after the message must be under twice its size, 120 MiB.
        EXPECT_LT(rssAfter - rssBefore, 2L * static_cast<long>(size) / 1024);
#endif
    }
}

// Out of descriptors, the agent waits before it accepts again and says so once a second, then
// serves as soon as descriptors are free.
TEST(Flood, RunningOutOfDescriptorsBacksOffAndRecovers)
{
#ifdef SANITIZED_BUILD
    // The sanitizer's runtime needs descriptors of its own (its report file, its symbolizer),
    // and this test takes them all away.
    GTEST_SKIP() << "not under the sanitizer";
#endif
    AgentProcess agent;
    // The agent is started under prlimit with 64 descriptors as both soft and hard limit.
    agent.setLauncher({"/usr/bin/prlimit", "--nofile=64:64", "--"});
    ASSERT_TRUE(agent.start()) << agent.err();
    std::vector<int> held;
    // 120 connections is more than the agent's 64 descriptors can accept; only connects that
    // succeeded are kept for closing.
    for (int i = 0; i < 120; ++i) {
        const int fd = connectLoopback(agent.port());
        if (fd >= 0)
            held.push_back(fd);
    }
    // Two seconds out of descriptors, so the log should show one to four lines at the
    // once-a-second rate.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string log = agent.log();
    size_t lines = 0;
    for (size_t at = log.find("could not be accepted"); at != std::string::npos;
         at = log.find("could not be accepted", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 4u) << log.substr(0, 2000);
    // Closing these frees the descriptors the agent holds for them.
    for (const int fd : held)
        ::close(fd);
    // A client connects once: each try gets a fresh one.
    EXPECT_TRUE(eventually(
        [&] {
            // A fresh client each try, since a client connects only once.
            WsClient page;
            return page.connect(agent.port()) && page.next(2000).has_value();
        },
        5000));
}
