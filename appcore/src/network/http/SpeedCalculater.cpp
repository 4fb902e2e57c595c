/*
 * Three per-second growth samples in a ring under a mutex; Calculate samples at most once a second
 * and averages them, Init and all reset the ring.
 */
#include "network/http/SpeedCalculater.h"

#include "system/DateTime.h"

SpeedCalculater::SpeedCalculater()
    : m_TimerStart(Nivora::System::DateTime::getTickCount()), m_TimeEnd(m_TimerStart)
{
}

uint64_t SpeedCalculater::tick() const
{
    return Nivora::System::DateTime::getTickCount();
}

void SpeedCalculater::reset(int64_t len, int64_t speed)
{
    m_lenSvrPrev = len;
    m_speedCount = 0;
    m_lastSpeed = speed;
    for (int64_t& s : m_speeds)
        s = speed;
    m_TimerStart = m_TimeEnd = tick();
}

void SpeedCalculater::Init(int64_t len)
{
    std::lock_guard<std::mutex> lock(m_mt);
    reset(len, 0);
}

void SpeedCalculater::all(int64_t len, int64_t speed)
{
    std::lock_guard<std::mutex> lock(m_mt);
    reset(len, speed);
}

int64_t SpeedCalculater::Calculate(int64_t lenSvr)
{
    std::lock_guard<std::mutex> lock(m_mt);
    const uint64_t now = tick();
    m_TimeEnd = now;
    // A clock that went back, or under 1000 ms since the last sample, returns the cached figure.
    if (now < m_TimerStart || now - m_TimerStart <= 999)
        return m_lastSpeed;

    m_TimerStart = now;
    // Example: after Init(0), counts 3000 then 9000 at one-second steps fill slots with 3000 and
    // 6000; with the third still 0 the speed is 3000.
    m_speeds[m_speedCount % 3] = lenSvr - m_lenSvrPrev;
    // Wrap before the counter could overflow; the slot sequence stays the same.
    m_speedCount = (m_speedCount + 1) % 3000;
    m_lenSvrPrev = lenSvr;

    const double sum = static_cast<double>(m_speeds[0]) + static_cast<double>(m_speeds[1]) +
                       static_cast<double>(m_speeds[2]);
    m_lastSpeed = sum > 0 ? static_cast<int64_t>(sum / 3.0) : 0;
    return m_lastSpeed;
}
