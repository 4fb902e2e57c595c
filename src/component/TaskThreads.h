// A bounded set of long-lived threads for the short jobs of one task phase (a folder's upload
// workers): each job runs on a thread that is already there, instead of a new thread per file.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Owned by the phase's own thread. Jobs never run on the caller's thread and must not throw
// (one that does is caught and dropped). The owner must not be one of its own jobs: the
// destructor joins every thread.
class TaskThreads {
public:
    explicit TaskThreads(std::size_t maxThreads);
    // Runs every job handed over, then joins every thread.
    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // Hands the job to an idle thread, or to a new one while fewer than the bound run. False
    // when no thread could be had: the job has not been kept and the caller runs it its own way.
    bool run(std::function<void()> job);
    std::size_t threadCount() const;
    // Threads waiting for a job.
    std::size_t idleCount() const;

private:
    void loop();

    const std::size_t m_max;
    mutable std::mutex m_mt;
    std::condition_variable m_wake;  // a job or the end is there
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;  // threads waiting for a job
    bool m_quit = false;
};
