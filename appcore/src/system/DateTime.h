// Monotonic millisecond ticks: the time base of speeds and save intervals.
#pragma once
#include <cstdint>

namespace Nivora {
namespace System {

class DateTime {
public:
    virtual ~DateTime() = default;
    // Milliseconds of the monotonic clock; only differences are meaningful. Any thread.
    static uint64_t getTickCount();
};

}  // namespace System
}  // namespace Nivora
