// The progress accountant: display texts, ticking, and stopping without leaving a thread behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/UperSpeeder.h"

namespace {

// Collects what the tick handlers saw; waits with a deadline.
struct TickLog {
    std::mutex mt;
    std::condition_variable cv;
    std::vector<std::string> seen;

    void add(const std::string& s)
    {
        {
            std::lock_guard<std::mutex> lock(mt);
            seen.push_back(s);
        }
        cv.notify_all();
    }
    bool waitFor(size_t n, std::chrono::seconds deadline = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mt);
        return cv.wait_for(lock, deadline, [&] { return seen.size() >= n; });
    }
};

}  // namespace

TEST(UperSpeeder, PercentText)
{
    struct Case {
        int64_t lenLoc, lenSvr;
        const char* want;
    };
    const Case cases[] = {
        {1000, 0, "0%"}, {1000, 1000, "100%"}, {0, 500, "0%"},      {3, 1, "33.33%"},
        {3, 2, "66.67%"}, {1000000, 999999, "100.00%"}, {0, 0, "0%"}, {100, 150, "150.00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lenSvr) + " of " + std::to_string(c.lenLoc));
        EXPECT_EQ(UperSpeeder::percentText(c.lenLoc, c.lenSvr), c.want);
    }
}

TEST(UperSpeeder, SpeedAndLenSendTexts)
{
    EXPECT_EQ(UperSpeeder::speedText(0), "0byte/s");
    EXPECT_EQ(UperSpeeder::speedText(1572864), "1.50MB/s");
    EXPECT_EQ(UperSpeeder::speedText(1023), "1023.00bytes/s");
    EXPECT_EQ(UperSpeeder::lenSendText(0), "0bytes");
    EXPECT_EQ(UperSpeeder::lenSendText(-5), "0bytes");
    EXPECT_EQ(UperSpeeder::lenSendText(1), "1.00bytes");
    EXPECT_EQ(UperSpeeder::lenSendText(1536), "1.50KB");
}

TEST(UperSpeeder, RemainingTimeText)
{
    struct Case {
        int64_t lenLoc, lenSvr, speed;
        const char* want;
    };
    const Case cases[] = {
        {0, 10, 5, "00:00:00"},                 // no total
        {100, 0, 5, "00:00:00"},                // nothing sent
        {100, 10, 0, "00:00:00"},               // no speed
        {100, 100, 5, "00:00:00"},              // done
        {100, 10, -3, "00:00:00"},              // no positive speed
        {1000, 100, 300, "00:00:03"},           // 900 / 300
        {1000, 100, 7, "00:02:08"},             // 900 / 7 = 128.57, truncated
        {1000, 999, 1000, "00:00:01"},          // at least a second while moving
        {100, 200, 50, "00:00:01"},             // past the end with a speed: one second
        {3725 * 10 + 1, 1, 10, "01:02:05"},
        {INT64_MAX, 1, 1, "596523:14:07"},       // clipped to the largest 32-bit count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lenLoc) + "/" + std::to_string(c.lenSvr) + "/" + std::to_string(c.speed));
        EXPECT_EQ(UperSpeeder::timeText(c.lenLoc, c.lenSvr, c.speed), c.want);
    }
}

TEST(UperSpeeder, CountersThroughTheMembers)
{
    UperSpeeder sp;
    EXPECT_EQ(sp.percent(), "0%");
    EXPECT_EQ(sp.lenSend(), "0bytes");
    EXPECT_EQ(sp.speed(), "0byte/s");
    EXPECT_EQ(sp.time(), "00:00:00");

    sp.setLenLoc(1000).setLenSvr(100);
    EXPECT_EQ(sp.lenSvr(), 100);
    EXPECT_EQ(sp.percent(), "10.00%");
    sp.update(150);
    sp.update(250);
    EXPECT_EQ(sp.lenSvr(), 500);
    EXPECT_EQ(sp.percent(), "50.00%");
    EXPECT_EQ(sp.lenSend(), "500.00bytes");
    EXPECT_EQ(sp.speed(), "0byte/s");  // no full second has passed since the reset
    sp.update(500);
    EXPECT_EQ(sp.percent(), "100%");
}

TEST(UperSpeeder, FirstTickAfterStartReportsZeroSpeed)
{
    TickLog log;
    UperSpeeder sp;
    sp.setLenLoc(1 << 20).setLenSvr(1 << 18);
    sp.entTick.connect([&] { log.add(sp.speed() + " " + sp.time() + " " + sp.percent() + " " + sp.lenSend()); });
    sp.start();
    ASSERT_TRUE(log.waitFor(1));
    sp.stop();
    std::lock_guard<std::mutex> lock(log.mt);
    EXPECT_EQ(log.seen.front(), "0byte/s 00:00:00 25.00% 256.00KB");
}

TEST(UperSpeeder, KeepsTickingUntilStopped)
{
    TickLog log;
    UperSpeeder sp;
    sp.setLenLoc(100).setLenSvr(0);
    sp.entTick.connect([&] { log.add("tick"); });
    sp.start();
    ASSERT_TRUE(log.waitFor(2));
    sp.stop();
    size_t atStop;
    {
        std::lock_guard<std::mutex> lock(log.mt);
        atStop = log.seen.size();
    }
    // stop() has waited for the thread, so no tick can follow.
    {
        std::lock_guard<std::mutex> lock(log.mt);
        EXPECT_EQ(log.seen.size(), atStop);
    }

    // A restart ticks again at once.
    sp.start();
    EXPECT_TRUE(log.waitFor(atStop + 1));
}

// The owner may drop the accountant right after stop, even while a tick is running.
TEST(UperSpeeder, StopThenDestroyRightAway)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto ticks = std::make_shared<std::atomic<int>>(0);
        auto sp = std::make_unique<UperSpeeder>();
        UperSpeeder* raw = sp.get();
        sp->setLenLoc(1000).setLenSvr(10);
        // The handler reads the accountant, as the upload task's progress report does.
        sp->entTick.connect([raw, ticks] {
            ++*ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)raw->percent();
            (void)raw->speed();
        });
        sp->start();
        if (i % 2 == 1) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (*ticks == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();  // stop lands inside the running handler
        }
        sp->stop();
        sp.reset();
    }
}

TEST(UperSpeeder, DestroyWithoutStop)
{
    for (int i = 0; i < 3; ++i) {
        auto sp = std::make_unique<UperSpeeder>();
        UperSpeeder* raw = sp.get();
        sp->entTick.connect([raw] { (void)raw->time(); });
        sp->start();
        sp.reset();
    }
}

TEST(UperSpeeder, StopFromInsideATickHandler)
{
    TickLog log;
    UperSpeeder sp;
    sp.setLenLoc(100).setLenSvr(1);
    sp.entTick.connect([&] {
        sp.stop();
        log.add("stopped");
    });
    sp.start();
    ASSERT_TRUE(log.waitFor(1));
    sp.stop();  // already stopped: returns at once
}

TEST(UperSpeeder, StopWithoutStartAndTwice)
{
    UperSpeeder sp;
    sp.stop();
    sp.start();
    sp.stop();
    sp.stop();
}

// The upload thread and the timer share the sampler; both keep going without tearing it.
TEST(UperSpeeder, UpdatesRaceTheTimer)
{
    UperSpeeder sp;
    sp.setLenLoc(int64_t(1) << 40).setLenSvr(0);
    TickLog log;
    sp.entTick.connect([&] { log.add(sp.speed()); });
    sp.start();
    std::thread up([&] {
        for (int i = 0; i < 200000; ++i)
            sp.update(1);
    });
    up.join();
    ASSERT_TRUE(log.waitFor(1));
    sp.stop();
    EXPECT_EQ(sp.lenSvr(), 200000);
}
