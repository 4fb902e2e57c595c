// One token bucket for the upload rate of the whole agent: every task and every worker draws
// the bytes it hands to the network from it, so together they never exceed the cap. Thread-safe.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

class SpeedLimiter {
public:
    // The agent's upload cap.
    static SpeedLimiter& uploads();

    // Bytes per second; 0 (or below) lifts the cap. Takes effect for the very next bytes.
    void setRate(int64_t bytesPerSecond);
    int64_t rate() const;

    // How many of `want` bytes may go now (at least 1 when want > 0): at once without a cap,
    // otherwise after waiting for the bucket to hold some. Callers take turns in the order they
    // came, each a piece that lets every one of them move about twenty times a second. Waits in
    // short slices and gives 0 as soon as stopped() says so. A change of rate is picked up
    // during a wait.
    size_t acquire(size_t want, const std::function<bool()>& stopped);

    // The lowest cap: below a kilobyte a second a cap stops uploads rather than slowing them.
    static constexpr int64_t kLowestRate = 1024;

private:
    using Clock = std::chrono::steady_clock;
    // Refills from the time passed; called under the lock.
    void refill(Clock::time_point now);
    // The next waiting ticket's turn (tickets given up are skipped); called under the lock.
    void passTurn();

    mutable std::mutex m_mt;
    // Read without the lock on every piece of every transfer: with no cap, nothing waits on it.
    std::atomic<int64_t> m_capped{0};
    int64_t m_rate = 0;
    double m_tokens = 0;
    double m_burst = 0;
    Clock::time_point m_last{};
    std::condition_variable m_turn;
    uint64_t m_nextTicket = 0;  // the ticket the next caller draws
    uint64_t m_serving = 0;     // the ticket whose turn it is
    uint64_t m_waiting = 0;     // callers waiting now
    std::set<uint64_t> m_abandoned;  // tickets of callers that stopped before their turn
};
