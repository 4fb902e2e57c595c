// Event objects with manual or automatic reset, and waits for one, any or all of several events.
#pragma once
#include <cstdint>

namespace neosmart {

// An event record, created by CreateEvent and freed by DestroyEvent.
struct neosmart_event_t_;
typedef neosmart_event_t_* neosmart_event_t;

// Time-out that never expires. 0 tests without waiting.
constexpr uint64_t WAIT_INFINITE = ~static_cast<uint64_t>(0);

// Every operation is thread-safe. Results are 0 on success, ETIMEDOUT when the time-out
// expired (or a test without waiting found the event unsignalled), EINVAL for a null event or
// an empty event array. Time-outs are measured on the monotonic clock, so setting the system
// clock neither stretches nor cuts a wait short; a time-out of more than a century is taken as
// infinite.

// manualReset false: a successful wait consumes the signal. initialState true: created signalled.
neosmart_event_t CreateEvent(bool manualReset = false, bool initialState = false);
// No thread may use or wait on the event any more.
int DestroyEvent(neosmart_event_t event);
int SetEvent(neosmart_event_t event);
int ResetEvent(neosmart_event_t event);
// With a 0 time-out the event's lock is only tried: if it is busy the result is ETIMEDOUT.
int WaitForEvent(neosmart_event_t event, uint64_t milliseconds = WAIT_INFINITE);
// Waits until any (waitAll false) or all (waitAll true) of `count` events are signalled. For a
// wait-for-any that succeeds, waitIndex is the index of the event that satisfied it (the lowest
// one when several already were); it is -1 otherwise. A wait-for-all takes automatic-reset
// signals as it meets them and keeps them taken even if it then times out.
int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll, uint64_t milliseconds,
                          int& waitIndex);
int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll, uint64_t milliseconds);

}  // namespace neosmart
