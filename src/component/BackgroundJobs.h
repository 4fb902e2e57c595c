// Page commands whose work is long (a child update of a large folder) run here, one after
// another on one thread of the whole agent, so the GUI thread keeps answering every page and a
// flood of such commands cannot make a thread each.
#pragma once
#include <deque>
#include <functional>
#include <mutex>

// Any thread. The thread starts with the first job and ends when the queue is empty; it counts
// as a worker (WorkerThreads), so the process lets it end before it tears anything down.
class BackgroundJobs {
public:
    static BackgroundJobs& instance();
    // Jobs must look at AgentStop for long loops; exceptions are caught and logged.
    void post(std::function<void()> job);

private:
    void loop();

    std::mutex m_mt;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;  // a thread serves the queue
};
