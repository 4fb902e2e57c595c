/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into one whole-millisecond
 * count.
 */
#include "system/DateTime.h"

#include <time.h>

namespace Nivora {
namespace System {

uint64_t DateTime::getTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace System
}  // namespace Nivora
