#include "component/TaskThreads.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "component/WorkerThreads.h"

TaskThreads::TaskThreads(std::size_t maxThreads) : m_max(std::max<std::size_t>(1, maxThreads)) {}

TaskThreads::~TaskThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_quit = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
}

bool TaskThreads::run(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(m_mt);
    if (m_quit)
        return false;
    // Jobs already waiting take the idle threads first.
    if (m_idle <= m_jobs.size() && m_threads.size() < m_max) {
        try {
            m_threads.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            if (m_threads.empty())
                return false;  // nothing would ever run it
        }
    }
    m_jobs.push_back(std::move(job));
    lock.unlock();
    m_wake.notify_one();
    return true;
}

std::size_t TaskThreads::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_threads.size();
}

std::size_t TaskThreads::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_idle;
}

void TaskThreads::loop()
{
    // The process lets running task threads end before it tears libraries down.
    WorkerThreads::Guard running;
    std::unique_lock<std::mutex> lock(m_mt);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        --m_idle;
        if (m_jobs.empty())
            return;  // the end, and nothing left to run
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that escapes must not end the thread.
        }
        // The job and what it holds go before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
}
