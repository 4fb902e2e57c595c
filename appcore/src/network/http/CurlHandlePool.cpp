/*
 * Idle CurlEasy handles kept as a mutex-guarded stack: take pops the newest or makes one, give
 * pushes back until the cap or a drain, and drain empties the stack for good.
 */
#include "network/http/CurlHandlePool.h"

CurlHandlePool& CurlHandlePool::shared()
{
    // Two distinct function-local statics, so shared and closing handles never meet.
    static CurlHandlePool pool;
    return pool;
}

CurlHandlePool& CurlHandlePool::closing()
{
    static CurlHandlePool pool;
    return pool;
}

std::unique_ptr<CurlEasy> CurlHandlePool::take()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (!m_idle.empty()) {
            std::unique_ptr<CurlEasy> h = std::move(m_idle.back());
            m_idle.pop_back();
            return h;
        }
    }
    return std::make_unique<CurlEasy>();
}

void CurlHandlePool::give(std::unique_ptr<CurlEasy> handle)
{
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        // A full or drained pool lets the handle go with its connections.
        if (!m_drained && m_idle.size() < kMostIdle) {
            m_idle.push_back(std::move(handle));
            return;
        }
    }
    // Closed outside the lock: closing a TLS connection may write to the network.
    handle.reset();
}

void CurlHandlePool::drain()
{
    std::vector<std::unique_ptr<CurlEasy>> closing;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_drained = true;
        // The swapped-out handles are destroyed when closing leaves scope, after the lock is
        // released.
        closing.swap(m_idle);
    }
}

std::size_t CurlHandlePool::idleCount() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_idle.size();
}
