#include "component/BackgroundJobs.h"

#include <iostream>
#include <system_error>
#include <thread>

#include "component/WorkerThreads.h"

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
        std::cerr << "background jobs run on the caller: " << e.what() << std::endl;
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
                m_running = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            std::cerr << "background job: " << e.what() << std::endl;
        }
    }
}
