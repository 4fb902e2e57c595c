// The control server in-process: a real WebSocket client on one side, a stand-in for the window
// on the other, so what the server asks of its host is seen call by call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "Eventually.h"
#include "SelectionHost.h"
#include "SingleData.h"
#include "UploaderNat.h"
#include "WsClient.h"
#include "component/ServerHost.h"
#include "component/WebServer.h"

namespace {

const char* const kGreeting = "{\"name\":\"load_complete_edge\"}\n";

// Keeps what the server hands over; the test thread plays the GUI thread and runs the messages.
class FakeHost : public ServerHost, public SelectionHost {
public:
    void msg(const QString& text) override
    {
        std::lock_guard<std::mutex> l(m_mt);
        m_lines.push_back(text.toStdString());
    }
    void svr_connect_err() override { ++failures; }
    void handJson(SingleData& d) override
    {
        std::lock_guard<std::mutex> l(m_mt);
        m_queued.push_back(d);
    }
    void openFiles(SingleData& d) override { selections.push_back({"openFiles", d.m_nat}); }
    void openFolder(SingleData& d) override { selections.push_back({"openFolder", d.m_nat}); }
    void paste(SingleData& d) override { selections.push_back({"paste", d.m_nat}); }

    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> l(m_mt);
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The oldest message handed over, once there is one.
    std::optional<SingleData> nextMessage(int timeoutMs)
    {
        std::optional<SingleData> d;
        eventually(
            [&] {
                std::lock_guard<std::mutex> l(m_mt);
                if (m_queued.empty())
                    return false;
                d = m_queued.front();
                m_queued.pop_front();
                return true;
            },
            timeoutMs);
        return d;
    }
    // Runs the next message as the window's slot does.
    bool runNext(int timeoutMs = 5000)
    {
        const auto d = nextMessage(timeoutMs);
        if (!d)
            return false;
        if (auto nat = d->m_nat.lock())
            nat->handle_json(d->m_json);
        return true;
    }

    std::atomic<int> failures{0};
    struct Selection {
        std::string call;
        std::weak_ptr<UploaderNat> nat;
    };
    std::vector<Selection> selections;  // test thread only

private:
    std::mutex m_mt;
    std::vector<std::string> m_lines;
    std::deque<SingleData> m_queued;
};

class WebServerInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start(0);
        ASSERT_TRUE(eventually([&] { return server.port() != 0 || host.failures > 0; }, 10000));
        ASSERT_EQ(host.failures, 0);
    }

    FakeHost host;
    WebServer server{host, &host};
};

}  // namespace

TEST_F(WebServerInProcess, HandsEachMessageToItsHostAndAnswersThroughTheSession)
{
    const int port = server.port();
    EXPECT_TRUE(host.logged("started on 127.0.0.1:" + std::to_string(port)));
    WsClient page;
    ASSERT_TRUE(page.connect(port));
    EXPECT_EQ(page.next(5000).value_or(""), kGreeting);
    EXPECT_TRUE(eventually([&] { return host.logged("Page connected (origin: none)"); }, 5000));

    page.send(R"({"name":"init","config":{"RangeSize":"2048"}})");
    const auto init = host.nextMessage(5000);
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->m_json, R"({"name":"init","config":{"RangeSize":"2048"}})");
    // Nothing runs on the server thread: the answer comes only once the host runs the command.
    EXPECT_FALSE(page.next(200).has_value());
    auto nat = init->m_nat.lock();
    ASSERT_NE(nat, nullptr);
    nat->handle_json(init->m_json);
    EXPECT_TRUE(page.waitFor("load_complete", 5000).has_value());

    // The session finds the dialogs through the selection host the server gave it.
    for (const char* command : {R"({"name":"open_files"})", R"({"name":"open_folders"})", R"({"name":"paste_files"})"})
        page.send(command);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(host.runNext());
    ASSERT_EQ(host.selections.size(), 3u);
    const char* calls[] = {"openFiles", "openFolder", "paste"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host.selections[i].call, calls[i]);
        EXPECT_EQ(host.selections[i].nat.lock(), nat);
    }
}

TEST_F(WebServerInProcess, EachConnectionHasItsOwnSession)
{
    WsClient a, b;
    ASSERT_TRUE(a.connect(server.port()));
    ASSERT_TRUE(b.connect(server.port()));
    a.send("from a");
    const auto first = host.nextMessage(5000);
    b.send("from b");
    const auto second = host.nextMessage(5000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->m_json, "from a");
    EXPECT_EQ(second->m_json, "from b");
    EXPECT_NE(first->m_nat.lock(), second->m_nat.lock());
}

TEST_F(WebServerInProcess, AClosedConnectionsQueuedMessageFindsNoSession)
{
    WsClient page;
    ASSERT_TRUE(page.connect(server.port()));
    page.send(R"({"name":"init","config":{"RangeSize":"2048"}})");
    const auto queued = host.nextMessage(5000);
    ASSERT_TRUE(queued.has_value());
    page.close();
    EXPECT_TRUE(eventually([&] { return queued->m_nat.expired(); }, 5000));
}

TEST_F(WebServerInProcess, ATakenPortIsReportedToTheHostAndTheFirstServerKeepsServing)
{
    FakeHost otherHost;
    WebServer second(otherHost);
    second.start(server.port());
    EXPECT_TRUE(eventually([&] { return otherHost.failures == 1; }, 10000));
    EXPECT_EQ(second.port(), 0);
    second.stop();

    WsClient page;
    ASSERT_TRUE(page.connect(server.port()));
    EXPECT_EQ(page.next(5000).value_or(""), kGreeting);
}

TEST_F(WebServerInProcess, StopClosesEveryConnection)
{
    WsClient a, b;
    ASSERT_TRUE(a.connect(server.port()));
    ASSERT_TRUE(b.connect(server.port()));
    ASSERT_EQ(a.next(5000).value_or(""), kGreeting);
    ASSERT_EQ(b.next(5000).value_or(""), kGreeting);
    server.stop();
    EXPECT_TRUE(eventually([&] { return a.isClosed() && b.isClosed(); }, 5000));
    WsClient late;
    EXPECT_FALSE(late.connect(server.port(), "", "", nullptr, 1000));
}

// Events go out in bursts (a hash thread's progress of many small files at once): the page must
// still receive each as a frame of its own, byte for byte and in order, with every length form
// of the frame header and on both sides of the size up to which small frames are joined.
TEST_F(WebServerInProcess, ABurstOfEventsReachesThePageFrameByFrameInOrder)
{
    WsClient page;
    ASSERT_TRUE(page.connect(server.port()));
    ASSERT_EQ(page.next(5000).value_or(""), kGreeting);
    page.send(R"({"name":"init","config":{"RangeSize":"2048"}})");
    const auto init = host.nextMessage(5000);
    ASSERT_TRUE(init.has_value());
    const auto nat = init->m_nat.lock();
    ASSERT_NE(nat, nullptr);

    const size_t joined = WebServer::kJoinedFrame;
    const size_t sizes[] = {1, 125, 126, 127, 65535, 65536, joined - 1, joined, joined + 1, WebServer::kJoinedBurst + 7};
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "{\"n\":" + std::to_string(i) + "}";
        // Most are small; now and then one of each size above.
        const size_t size = i % 100 == 99 ? sizes[(i / 100) % (sizeof sizes / sizeof sizes[0])] : 10 + i % 90;
        text.resize(std::max(size, text.size()), 'x');
        sent.push_back(text);
    }
    // Handed over in groups and one by one, as the hash threads and the other senders do.
    std::vector<std::string> group;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i % 3 == 0) {
            nat->send_msg(sent[i]);
            continue;
        }
        group.push_back(sent[i]);
        if (group.size() == 16) {
            nat->send_msgs(group);
            EXPECT_TRUE(group.empty());
        }
    }
    nat->send_msgs(group);

    // The group's frames come after the single ones sent before them, so the order to expect
    // is the order of the hand-overs.
    std::vector<std::string> expected;
    std::vector<std::string> pending;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i % 3 == 0) {
            expected.push_back(sent[i]);
            continue;
        }
        pending.push_back(sent[i]);
        if (pending.size() == 16) {
            expected.insert(expected.end(), pending.begin(), pending.end());
            pending.clear();
        }
    }
    expected.insert(expected.end(), pending.begin(), pending.end());

    for (size_t i = 0; i < expected.size(); ++i) {
        const auto got = page.next(5000);
        ASSERT_TRUE(got.has_value()) << "frame " << i << " of " << expected.size() << " did not come";
        ASSERT_EQ(got->size(), expected[i].size()) << "frame " << i;
        ASSERT_EQ(*got, expected[i]) << "frame " << i;
    }
}
