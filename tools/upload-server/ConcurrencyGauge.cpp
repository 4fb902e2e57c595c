/*
 * Counts requests in progress and the highest count seen, with each change and read under one
 * mutex so both numbers stay consistent.
 */
#include "ConcurrencyGauge.h"

#include <algorithm>

#include <json/value.h>

void ConcurrencyGauge::enter()
{
    std::lock_guard<std::mutex> lk(m_mt);
    m_max = std::max(m_max, ++m_active);
}

void ConcurrencyGauge::leave()
{
    std::lock_guard<std::mutex> lk(m_mt);
    if (m_active > 0)
        --m_active;
}

void ConcurrencyGauge::resetMax()
{
    std::lock_guard<std::mutex> lk(m_mt);
    m_max = m_active;
}

void ConcurrencyGauge::toJson(Json::Value& out) const
{
    std::lock_guard<std::mutex> lk(m_mt);
    out["active"] = m_active;
    out["maxConcurrent"] = m_max;
}
