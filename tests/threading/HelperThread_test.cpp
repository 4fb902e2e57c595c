// The helper that prepares an upload run's next block: one thread for every job, each job
// finished when wait() returns, and a job handed over just before the end still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "component/HelperThread.h"

TEST(HelperThread, RunsEveryJobOnOneThreadOfItsOwn)
{
    HelperThread helper;
    std::vector<int> done;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(helper.start([&, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(i % 5 == 0 ? 2000 : 0));
            threads.insert(std::this_thread::get_id());
            done.push_back(i);
        }));
        helper.wait();
        ASSERT_EQ(done.size(), static_cast<size_t>(i + 1));  // finished, not merely started
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(HelperThread, AJobHandedOverBeforeTheEndStillRuns)
{
    std::atomic<bool> ran{false};
    {
        HelperThread helper;
        ASSERT_TRUE(helper.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran = true;
        }));
    }
    EXPECT_TRUE(ran.load());
    HelperThread unused;  // never started: nothing to join
}
