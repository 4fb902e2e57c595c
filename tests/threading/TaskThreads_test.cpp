// The folder task's reusable threads: never more running than the bound however many jobs come,
// threads reused from job to job, every job handed over runs even when the set goes at once,
// and a job that throws does not take its thread with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "component/TaskThreads.h"

TEST(TaskThreads, ManyJobsRunOnAtMostTheBoundOfReusedThreads)
{
    std::atomic<int> running{0}, most{0}, done{0};
    std::mutex mt;
    std::set<std::thread::id> threads;
    {
        TaskThreads pool(3);
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(pool.run([&, i] {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                {
                    std::lock_guard<std::mutex> lock(mt);
                    threads.insert(std::this_thread::get_id());
                }
                --running;
                ++done;
            }));
            EXPECT_LE(pool.threadCount(), 3u);
        }
    }
    EXPECT_EQ(done.load(), 200);  // the destructor ran what was still queued
    EXPECT_LE(most.load(), 3);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TaskThreads, JobsOneAfterAnotherKeepOneThreadAndAThrowingJobLeavesItWorking)
{
    std::atomic<int> done{0};
    std::set<std::thread::id> threads;
    std::mutex mt;
    TaskThreads pool(4);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.run([&, i] {
            {
                std::lock_guard<std::mutex> lock(mt);
                threads.insert(std::this_thread::get_id());
            }
            ++done;
            if (i == 5)
                throw std::runtime_error("a job that fails");
        }));
        // The job has ended and its thread waits again before the next comes.
        while (done.load() != i + 1 || pool.idleCount() != pool.threadCount())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(pool.threadCount(), 1u);
    EXPECT_EQ(threads.size(), 1u);
}
