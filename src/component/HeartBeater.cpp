#include "component/HeartBeater.h"

#include "biz/AppConfig.h"
#include "component/HeartBeatHub.h"

HeartBeater::~HeartBeater() { stop(); }

HeartBeater& HeartBeater::setSendJson(SendJson fn)
{
    m_sendJson = std::move(fn);
    return *this;
}

HeartBeater& HeartBeater::setCfg(std::shared_ptr<const AppConfig> cfg)
{
    m_cfg = std::move(cfg);
    return *this;
}

void HeartBeater::start()
{
    // Under the lock: a stop() from the WebSocket thread (a page that closes) must see either no
    // registration or a complete one.
    std::lock_guard<std::mutex> lock(m_mt);
    if (m_hub)
        m_hub->remove(this);
    tick();
    m_hub = HeartBeatHub::instance();
    m_hub->add(this);
}

void HeartBeater::stop()
{
    std::lock_guard<std::mutex> lock(m_mt);
    if (const auto hub = std::move(m_hub))
        hub->remove(this);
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

void HeartBeater::beat(std::time_t now)
{
    const std::time_t prev = m_time.load();
    Json::Value msg(Json::objectValue);
    msg["name"] = "keep_alive";
    msg["timePre"] = isoLocal(prev);
    msg["timeCur"] = isoLocal(now);
    if (m_sendJson)
        m_sendJson(msg);
    m_time.store(now);
}
