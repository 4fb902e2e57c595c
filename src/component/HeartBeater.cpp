#include "component/HeartBeater.h"

#include <chrono>

#include "biz/AppConfig.h"

HeartBeater::~HeartBeater() { stop(); }

HeartBeater& HeartBeater::setSendJson(SendJson fn)
{
    m_sendJson = std::move(fn);
    return *this;
}

HeartBeater& HeartBeater::setCfg(AppConfig& cfg)
{
    m_cfg = &cfg;
    return *this;
}

void HeartBeater::start()
{
    stop();
    // Under the lock: a stop() from the WebSocket thread (a page that closes) swaps m_thread out
    // and must see either no thread or this one.
    std::lock_guard<std::mutex> lock(m_wake_mt);
    m_stopping = false;
    m_thread = std::make_shared<std::thread>(&HeartBeater::keep_alive, this);
}

void HeartBeater::stop()
{
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_wake_mt);
        m_stopping = true;
        thread.swap(m_thread);
    }
    m_wake.notify_all();
    if (thread && thread->joinable()) {
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

int HeartBeater::intervalSeconds() const
{
    // An interval of 0 or below would send without pause; fall back to the default.
    const int v = m_cfg ? m_cfg->m_tmKeepAlive : 30;
    return v > 0 ? v : 30;
}

std::string HeartBeater::isoLocal(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

void HeartBeater::keep_alive()
{
    tick();
    std::unique_lock<std::mutex> lock(m_wake_mt);
    while (!m_stopping) {
        const std::time_t now = std::time(nullptr);
        const int interval = intervalSeconds();
        if (now - m_time.load() < interval) {
            m_wake.wait_for(lock, std::chrono::seconds(interval), [this] { return m_stopping; });
            continue;
        }
        const std::time_t prev = m_time.load();
        lock.unlock();
        Json::Value msg(Json::objectValue);
        msg["name"] = "keep_alive";
        msg["timePre"] = isoLocal(prev);
        msg["timeCur"] = isoLocal(now);
        if (m_sendJson)
            m_sendJson(msg);
        m_time.store(now);
        lock.lock();
    }
}
