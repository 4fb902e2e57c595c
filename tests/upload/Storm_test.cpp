// A storm of pages: many connections at once, each hashing and uploading, closing and coming back
// at random; afterwards the agent answers a fresh page at once, sends it nothing of the closed
// pages' tasks, and no task thread is left.
#include <random>

#include "UploadFixture.h"

using namespace uploadtest;

namespace {

int threadsOf(pid_t pid)
{
    const std::string status = TempDir::readAll("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
}

}  // namespace

TEST_F(UploadTest, AStormOfPagesLeavesTheAgentServingAndItsThreadsGone)
{
    const int idleThreads = threadsOf(agent.child().pid());
    ASSERT_GT(idleThreads, 0);
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(dir.writePattern("storm" + std::to_string(i) + ".bin", 300000 + i));

    constexpr int kPages = 100;
    std::mt19937 random(7);
    std::vector<std::unique_ptr<WsClient>> pages(kPages);
    const auto open = [&](int i) {
        pages[static_cast<size_t>(i)] = std::make_unique<WsClient>();
        WsClient& c = *pages[static_cast<size_t>(i)];
        if (!c.connect(agent.port(), "", "", nullptr, 5000))
            return;
        Json::Value init(Json::objectValue);
        init["name"] = "init";
        init["config"] = config();
        init["config"]["RangeSize"] = "65536";
        c.sendJson(init);
        const std::string& path = files[static_cast<size_t>(i) % files.size()];
        const std::string id = newRecordId();
        c.sendJson(i % 2 ? PageSession::checkFile(id, path) : PageSession::postFile(id, path));
    };
    for (int i = 0; i < kPages; ++i)
        open(i);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        const int i = std::uniform_int_distribution<int>(0, kPages - 1)(random);
        pages[static_cast<size_t>(i)].reset();  // closes, mid-task or not
        if (random() % 2)
            open(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pages.clear();

    // A fresh page is answered at once.
    const auto start = std::chrono::steady_clock::now();
    WsClient fresh;
    ASSERT_TRUE(fresh.connect(agent.port()));
    const auto hello = fresh.next(1000);
    ASSERT_TRUE(hello.has_value());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              1000);
    EXPECT_EQ(parseJson(*hello)["name"].asString(), "load_complete_edge");
    // While the closed pages' tasks wind down, none of their events goes anywhere else: the
    // fresh page, which started nothing, hears nothing more.
    const auto more = fresh.next(1500);
    EXPECT_FALSE(more.has_value()) << *more;
    fresh.close();
    // Every page has gone: their tasks, heartbeats and workers end.
    EXPECT_TRUE(eventually([&] { return threadsOf(agent.child().pid()) <= idleThreads; }, 15000))
        << threadsOf(agent.child().pid()) << " threads, " << idleThreads << " when idle";
    EXPECT_EQ(agent.stop(8000), 0) << agent.err();
}
