// Moving average of a growing byte count over the last three one-second samples.
#pragma once
#include <cstdint>
#include <mutex>

// Thread-safe: the upload thread and the progress timer both feed it, and only one of them
// takes the sample of a given interval.
class SpeedCalculater {
public:
    SpeedCalculater();
    virtual ~SpeedCalculater() = default;
    SpeedCalculater(const SpeedCalculater&) = delete;
    SpeedCalculater& operator=(const SpeedCalculater&) = delete;

    // Reset to zero speed with len as the starting count.
    void Init(int64_t len);
    // Reset to a known speed: all three samples and the last figure become speed.
    void all(int64_t len, int64_t speed);
    // Bytes per second: the last figure when less than a second passed since the last sample,
    // otherwise a new sample of the growth since then, averaged over three slots.
    int64_t Calculate(int64_t lenSvr);

protected:
    // Milliseconds of the monotonic clock; tests replace it.
    virtual uint64_t tick() const;

private:
    void reset(int64_t len, int64_t speed);  // called with m_mt held

    std::mutex m_mt;
    int32_t m_speedCount = 0;
    int64_t m_lenSvrPrev = 0;
    int64_t m_lastSpeed = 0;
    int64_t m_speeds[3] = {0, 0, 0};
    uint64_t m_TimerStart = 0;
    uint64_t m_TimeEnd = 0;
};
