/*
 * Measures intervals against a stored wall-clock reference in milliseconds: time_out only reads
 * the interval since that reference, and update alone moves the reference to now.
 */
#include "system/timer_prc.h"

#include <chrono>

namespace Nivora {
namespace System {

timer_prc::timer_prc() : timePrev(static_cast<uint64_t>(GetTickCount())) {}

int64_t timer_prc::GetTickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool timer_prc::time_out(uint64_t v)
{
    // Unsigned on purpose: see the header.
    timeCur = static_cast<uint64_t>(GetTickCount()) - timePrev;
    // E.g. reference 1000 and now 995: the difference wraps to 2^64 - 5, which passes any v.
    return timeCur >= v;
}

void timer_prc::update() { timePrev = static_cast<uint64_t>(GetTickCount()); }

}  // namespace System
}  // namespace Nivora
