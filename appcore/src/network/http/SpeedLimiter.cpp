#include "network/http/SpeedLimiter.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// The longest sleep between looks at the stop flag and the rate.
constexpr auto kLongestWait = std::chrono::milliseconds(50);

}  // namespace

SpeedLimiter& SpeedLimiter::uploads()
{
    static SpeedLimiter limiter;
    return limiter;
}

void SpeedLimiter::setRate(int64_t bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_rate = bytesPerSecond <= 0 ? 0 : std::max(bytesPerSecond, kLowestRate);
    // A tenth of a second's worth may go at once, but no less than one network write: bursts
    // stay short, so the rate holds over any stretch a speed event measures.
    m_burst = std::max(static_cast<double>(m_rate) / 10.0, 16384.0);
    m_tokens = std::min(m_tokens, m_burst);
    m_last = Clock::now();
    m_capped.store(m_rate);
}

int64_t SpeedLimiter::rate() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_rate;
}

void SpeedLimiter::refill(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    if (seconds > 0)
        m_tokens = std::min(m_burst, m_tokens + seconds * static_cast<double>(m_rate));
}

size_t SpeedLimiter::acquire(size_t want, const std::function<bool()>& stopped)
{
    if (want == 0)
        return 0;
    if (m_capped.load(std::memory_order_relaxed) == 0)
        return want;
    for (;;) {
        std::chrono::duration<double> wait{};
        {
            std::lock_guard<std::mutex> lock(m_mt);
            if (m_rate <= 0)
                return want;
            refill(Clock::now());
            // Waiting for a worthwhile piece (not a byte at a time) keeps writes large; a piece
            // is at most a twentieth of a second's worth, so several workers take turns.
            const double piece = std::min<double>(static_cast<double>(want),
                                                  std::max(1.0, static_cast<double>(m_rate) / 20.0));
            if (m_tokens >= piece) {
                const size_t granted = static_cast<size_t>(std::min<double>(static_cast<double>(want),
                                                                            std::floor(m_tokens)));
                m_tokens -= static_cast<double>(granted);
                return granted;
            }
            wait = std::chrono::duration<double>((piece - m_tokens) / static_cast<double>(m_rate));
        }
        if (stopped && stopped())
            return 0;
        std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(wait, kLongestWait));
        if (stopped && stopped())
            return 0;
    }
}
