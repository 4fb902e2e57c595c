// Interval timer on the system clock, used as a rate gate (e.g. one progress report a second).
#pragma once
#include <cstdint>

namespace Nivora {
namespace System {

// Used by one thread; no lock.
class timer_prc {
public:
    // Starts the interval now.
    timer_prc();

    // The system (wall) clock in whole milliseconds since the Unix epoch.
    static int64_t GetTickCount();
    // Measures the interval since the reference time into timeCur and tells whether it is at
    // least v. An interval made negative by the clock being set back counts as very large, so
    // the gate opens rather than stays shut. Does not move the reference time.
    bool time_out(uint64_t v);
    // Moves the reference time to now.
    void update();

    uint64_t timePrev;     // reference time, ms since the epoch
    uint64_t timeCur = 0;  // last measured interval, ms
};

}  // namespace System
}  // namespace Nivora
