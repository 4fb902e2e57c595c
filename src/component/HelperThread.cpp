#include "HelperThread.h"

#include <system_error>
#include <utility>

HelperThread::~HelperThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool HelperThread::start(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(m_mt);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_job = std::move(job);
    m_busy = true;
    lock.unlock();
    m_wake.notify_one();
    return true;
}

void HelperThread::wait()
{
    std::unique_lock<std::mutex> lock(m_mt);
    m_done.wait(lock, [this] { return !m_busy; });
}

void HelperThread::loop()
{
    std::unique_lock<std::mutex> lock(m_mt);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_job; });
        if (!m_job)
            return;  // the end, and nothing left to run
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}
