#include "component/WorkerThreads.h"

#include <atomic>
#include <thread>

namespace {
// Trivially destructible, so a thread that ends after main has returned can still count down.
std::atomic<int> g_running{0};
}  // namespace

WorkerThreads::Guard::Guard() { ++g_running; }

WorkerThreads::Guard::~Guard() { --g_running; }

int WorkerThreads::running() { return g_running.load(); }

bool WorkerThreads::waitIdle(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_running.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
