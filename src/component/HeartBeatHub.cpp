#include "component/HeartBeatHub.h"

#include <chrono>
#include <ctime>
#include <system_error>
#include <vector>

#include "component/HeartBeater.h"
#include "component/WorkerThreads.h"

std::shared_ptr<HeartBeatHub> HeartBeatHub::instance()
{
    static const auto hub = std::make_shared<HeartBeatHub>();
    return hub;
}

void HeartBeatHub::add(HeartBeater* beater)
{
    std::lock_guard<std::mutex> lock(m_mt);
    m_beaters.insert(beater);
    if (m_running)
        return;
    try {
        // The thread holds the hub, so the hub outlives it whatever the order of teardown.
        std::thread([self = shared_from_this()] {
            WorkerThreads::Guard running;
            self->loop();
        }).detach();
        m_running = true;
    } catch (const std::system_error&) {
        // No thread to be had now: the next start tries again; the page misses heartbeats only.
    }
}

void HeartBeatHub::remove(HeartBeater* beater)
{
    std::unique_lock<std::mutex> lock(m_mt);
    m_beaters.erase(beater);
    if (std::this_thread::get_id() != m_thread)
        m_changed.wait(lock, [this, beater] { return m_sending != beater; });
    m_changed.notify_all();
}

void HeartBeatHub::loop()
{
    std::unique_lock<std::mutex> lock(m_mt);
    m_thread = std::this_thread::get_id();
    while (!m_beaters.empty()) {
        // A second's resolution is what the intervals (whole seconds) need.
        m_changed.wait_for(lock, std::chrono::seconds(1));
        const std::time_t now = std::time(nullptr);
        std::vector<HeartBeater*> due;
        for (HeartBeater* b : m_beaters)
            if (now - b->m_time.load() >= b->intervalSeconds())
                due.push_back(b);
        for (HeartBeater* b : due) {
            if (!m_beaters.count(b))
                continue;  // stopped meanwhile
            m_sending = b;
            lock.unlock();
            b->beat(now);
            lock.lock();
            m_sending = nullptr;
            m_changed.notify_all();
        }
    }
    m_running = false;
    m_thread = std::thread::id();
}
