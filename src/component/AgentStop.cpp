#include "component/AgentStop.h"

#include <atomic>

namespace {
// Lock-free, so a signal handler may set it; trivially destructible, so a thread that still
// runs while the process ends can read it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void AgentStop::request() { g_stop.store(true); }

bool AgentStop::requested() { return g_stop.load(); }
