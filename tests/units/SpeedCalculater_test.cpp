// The three-slot moving average, driven by a controlled clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "network/http/SpeedCalculater.h"

namespace {

class ClockedSpeed : public SpeedCalculater {
public:
    uint64_t now = 5000000;

protected:
    uint64_t tick() const override { return now; }
};

struct Step {
    uint64_t at;      // ms after the reset
    int64_t lenSvr;   // count handed to Calculate
    int64_t speed;    // figure expected back
};

void run(ClockedSpeed& s, uint64_t t0, const Step* steps, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("step at +" + std::to_string(steps[i].at) + " ms, count " + std::to_string(steps[i].lenSvr));
        s.now = t0 + steps[i].at;
        EXPECT_EQ(s.Calculate(steps[i].lenSvr), steps[i].speed);
    }
}

}  // namespace

TEST(SpeedCalculater, RampsUpOverThreeSamplesAfterAZeroReset)
{
    ClockedSpeed s;
    const uint64_t t0 = s.now;
    s.all(0, 0);
    const Step steps[] = {
        {500, 1000, 0},      // within the second: no sample
        {999, 2000, 0},      // 999 ms is still within
        {1000, 3000, 1000},  // first sample: growth 3000 / 3
        {1500, 9000, 1000},  // no sample, figure unchanged
        {2000, 6000, 2000},  // second sample: 3000 more
        {3000, 9000, 3000},  // third: all slots 3000
        {4000, 9300, 2100},  // slot 0 now 300: (300 + 3000 + 3000) / 3
        {5000, 9300, 1100},  // slot 1 now 0
        {6000, 9301, 100},   // slot 2 now 1: 301 / 3 truncated
        {7000, 0, 0},        // the count fell: the sum is negative, the figure 0
    };
    run(s, t0, steps, sizeof steps / sizeof steps[0]);
}

TEST(SpeedCalculater, ThirdOfOneIntervalsGrowthAfterStart)
{
    ClockedSpeed s;
    const uint64_t t0 = s.now;
    s.Init(1000);
    const Step steps[] = {{1200, 1000 + 1000, 333}, {1300, 99999, 333}};
    run(s, t0, steps, 2);
}

TEST(SpeedCalculater, ResetToAKnownSpeed)
{
    ClockedSpeed s;
    const uint64_t t0 = s.now;
    s.all(500, 600);
    const Step steps[] = {
        {10, 123456, 600},  // the reset figure until a second has passed
        {1000, 800, 500},   // (300 + 600 + 600) / 3
        {2000, 1100, 400},  // (300 + 300 + 600) / 3
    };
    run(s, t0, steps, 3);

    s.Init(0);
    EXPECT_EQ(s.Calculate(5000), 0);
}

TEST(SpeedCalculater, SamplesCountFromTheLastSampleNotTheLastCall)
{
    ClockedSpeed s;
    const uint64_t t0 = s.now;
    s.all(0, 0);
    // Calls every 600 ms: a sample only when a full second passed since the previous one.
    const Step steps[] = {{600, 600, 0}, {1200, 1200, 400}, {1800, 1800, 400}, {2400, 2400, 800}};
    run(s, t0, steps, 4);
}
