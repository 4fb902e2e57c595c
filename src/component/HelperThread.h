// One thread that runs one job at a time for its owner, started on the first job and joined
// when the owner is done: an upload run prepares each next block on it without paying for a
// new thread per block.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Used by one owner thread; jobs must not throw.
class HelperThread {
public:
    HelperThread() = default;
    // Runs the job handed over last, if any, then joins.
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Hands job to the helper; the one before must have been waited for. False when no thread
    // can be started: the job has not run, and the caller runs it itself.
    bool start(std::function<void()> job);
    // Returns once the job handed over last has finished.
    void wait();

private:
    void loop();

    std::mutex m_mt;
    std::condition_variable m_wake;  // a job or the end is there
    std::condition_variable m_done;  // the job in hand has finished
    std::function<void()> m_job;
    bool m_busy = false;  // a job was handed over and has not finished
    bool m_quit = false;
    std::thread m_thread;
};
