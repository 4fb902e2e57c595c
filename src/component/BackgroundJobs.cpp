/*
 * Runs posted jobs in order on one detached thread that is started on demand and ends when the
 * queue drains. m_running and the queue share m_mt, so post can tell whether a thread already
 * serves the queue.
 */
#include "component/BackgroundJobs.h"

#include <system_error>
#include <thread>

#include <QCoreApplication>

#include "component/WorkerThreads.h"
#include "utils/AgentLog.h"

BackgroundJobs& BackgroundJobs::instance()
{
    static BackgroundJobs jobs;
    return jobs;
}

void BackgroundJobs::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_jobs.push_back(std::move(job));
        // The check and the push share the lock, so the serving thread takes this job before it
        // can find the queue empty.
        if (m_running)
            return;
        m_running = true;
    }
    try {
        std::thread([this] {
            WorkerThreads::Guard running;
            loop();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the jobs run here, late rather than never.
        agentLog().warning(QCoreApplication::translate("BackgroundJobs", "No thread for background work, it runs in the caller: %1")
                               .arg(QString::fromLocal8Bit(e.what())));
        // Runs in the caller until the queue is empty, including jobs other threads post
        // meanwhile.
        loop();
    }
}

void BackgroundJobs::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(m_mt);
            if (m_jobs.empty()) {
                // Cleared in the same locked step that finds the queue empty, so any later post
                // starts a new thread.
                m_running = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            // Runs outside the lock, so a job may post further jobs without deadlock.
            job();
        } catch (const std::exception& e) {
            agentLog().error(QCoreApplication::translate("BackgroundJobs", "Background work failed: %1")
                                 .arg(QString::fromLocal8Bit(e.what())));
        }
    }
}
