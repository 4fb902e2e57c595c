// The agent-wide upload cap's token bucket: no wait without a cap, every one of many waiting
// transfers gets its turn several times a second (none may starve into the low-speed abort),
// the cap holds over the whole, and a stop or a lifted cap ends a wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "network/http/SpeedLimiter.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

TEST(SpeedLimiter, WithoutACapEverythingGoesAtOnce)
{
    SpeedLimiter limiter;
    EXPECT_EQ(limiter.acquire(1 << 20, nullptr), static_cast<size_t>(1 << 20));
    limiter.setRate(0);
    EXPECT_EQ(limiter.acquire(12345, nullptr), 12345u);
    EXPECT_EQ(limiter.acquire(0, nullptr), 0u);
}

TEST(SpeedLimiter, ManyTransfersShareTheCapAndEachMovesOften)
{
    constexpr int kThreads = 40;
    constexpr int64_t kRate = 64 * 1024;
    constexpr double kSeconds = 1.5;
    SpeedLimiter limiter;
    limiter.setRate(kRate);
    std::vector<std::atomic<long long>> bytes(kThreads);
    std::vector<std::atomic<int>> turns(kThreads);
    std::atomic<bool> over{false};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!over) {
                const size_t got = limiter.acquire(512 * 1024, [&] { return over.load(); });
                bytes[i] += static_cast<long long>(got);
                turns[i] += got > 0 ? 1 : 0;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    over = true;
    for (auto& t : threads)
        t.join();
    const double took = secondsSince(t0);

    long long total = 0;
    for (int i = 0; i < kThreads; ++i) {
        total += bytes[i];
        // Turns come round about twenty times a second; far more than the one every few seconds
        // that keeps a transfer alive.
        EXPECT_GE(turns[i].load(), 3) << "transfer " << i << " starved";
    }
    // The cap over the whole: the first burst (16 KiB) and one piece per transfer on top at most.
    EXPECT_LE(total, static_cast<long long>(kRate * took) + 16 * 1024 + kThreads * 256);
    EXPECT_GE(total, static_cast<long long>(kRate * kSeconds / 2));
}

TEST(SpeedLimiter, AStopOrALiftedCapEndsAWaitAtOnce)
{
    SpeedLimiter limiter;
    limiter.setRate(SpeedLimiter::kLowestRate);
    // Empty the bucket, so the next callers must wait.
    while (limiter.acquire(1 << 20, nullptr) > 1000) {
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> stoppedGot{99}, liftedGot{0};
    std::atomic<double> stoppedAfter{0}, liftedAfter{0};
    const auto t0 = Clock::now();
    std::thread stopped([&] {
        stoppedGot = limiter.acquire(1 << 20, [&] { return stop.load(); });
        stoppedAfter = secondsSince(t0);
    });
    std::thread lifted([&] {
        liftedGot = limiter.acquire(1 << 20, nullptr);
        liftedAfter = secondsSince(t0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    stopped.join();
    limiter.setRate(0);
    lifted.join();
    EXPECT_EQ(stoppedGot.load(), 0u);
    EXPECT_LT(stoppedAfter.load(), 1.0);
    EXPECT_EQ(liftedGot.load(), static_cast<size_t>(1 << 20));
    EXPECT_LT(liftedAfter.load(), 1.5);
}
