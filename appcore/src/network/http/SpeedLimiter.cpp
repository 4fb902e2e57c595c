#include "network/http/SpeedLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

// The longest wait between looks at the stop flag and the rate.
constexpr auto kLongestWait = std::chrono::milliseconds(50);
// Each waiting transfer gets its turn about this often, however many there are: far inside the
// transfer library's low-speed abort.
constexpr double kTurnsPerSecond = 20.0;
// No piece smaller than this, unless the caller wants less.
constexpr double kSmallestPiece = 256.0;

}  // namespace

SpeedLimiter& SpeedLimiter::uploads()
{
    static SpeedLimiter limiter;
    return limiter;
}

void SpeedLimiter::setRate(int64_t bytesPerSecond)
{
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
    m_turn.notify_all();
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

void SpeedLimiter::passTurn()
{
    ++m_serving;
    while (m_abandoned.erase(m_serving) > 0)
        ++m_serving;
    m_turn.notify_all();
}

size_t SpeedLimiter::acquire(size_t want, const std::function<bool()>& stopped)
{
    if (want == 0)
        return 0;
    if (m_capped.load(std::memory_order_relaxed) == 0)
        return want;
    std::unique_lock<std::mutex> lock(m_mt);
    // Waiting transfers take turns in the order they came, each a piece small enough that all
    // of them move several times a second: none starves, whatever the number of workers.
    const uint64_t ticket = m_nextTicket++;
    ++m_waiting;
    for (;;) {
        if (m_rate <= 0 || (stopped && stopped())) {
            --m_waiting;
            if (ticket == m_serving)
                passTurn();
            else
                m_abandoned.insert(ticket);
            return m_rate <= 0 ? want : 0;
        }
        auto wait = std::chrono::duration<double>(kLongestWait);
        if (ticket == m_serving) {
            refill(Clock::now());
            const double share = static_cast<double>(m_rate) / kTurnsPerSecond / static_cast<double>(m_waiting);
            const double piece = std::min(static_cast<double>(want), std::max(kSmallestPiece, share));
            if (m_tokens >= piece) {
                const size_t granted = static_cast<size_t>(piece);
                m_tokens -= static_cast<double>(granted);
                --m_waiting;
                passTurn();
                return granted;
            }
            wait = std::min(wait, std::chrono::duration<double>((piece - m_tokens) / static_cast<double>(m_rate)));
        }
        m_turn.wait_for(lock, wait);
    }
}
