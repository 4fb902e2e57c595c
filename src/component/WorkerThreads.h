// Counts the task threads that run detached, so the process can let them end before it exits.
#pragma once
#include <chrono>

class WorkerThreads {
public:
    // Held for the whole life of a detached worker thread, as its first local.
    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    static int running();
    // True once no worker runs; false when the time ran out first. Called by the entry point
    // after the server has stopped every task, before libraries and globals are torn down.
    static bool waitIdle(std::chrono::milliseconds limit);
};
