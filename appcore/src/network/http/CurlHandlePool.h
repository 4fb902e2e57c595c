// The agent's idle libcurl handles for uploads that keep their connections: each handle holds
// its live connections and TLS sessions, so a run that takes one back goes on where the last
// run on it stopped (no new TCP connection, no new handshake). Thread-safe.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "network/http/CurlEasy.h"

class CurlHandlePool {
public:
    // The process's pool.
    static CurlHandlePool& shared();
    // The process's handles for transfers that end their connection (the default wire): they
    // hold no connection between runs, only libcurl's set-up, which a run then need not make
    // again. Never mixed with shared(), whose open connections such a transfer must not take.
    static CurlHandlePool& closing();

    // The handle used most recently (its connection is the likeliest to be still open), or a
    // new one; null only when libcurl cannot make one.
    std::unique_ptr<CurlEasy> take();
    // Back for the next run; past kMostIdle, or after drain(), the handle and its connections go.
    void give(std::unique_ptr<CurlEasy> handle);
    // Closes every idle handle and keeps none from now on: called before libcurl is cleaned up.
    void drain();
    std::size_t idleCount() const;

    // More than the most workers of all tasks together, so a folder's workers all find one.
    static constexpr std::size_t kMostIdle = 32;

private:
    mutable std::mutex m_mt;
    std::vector<std::unique_ptr<CurlEasy>> m_idle;
    bool m_drained = false;
};

// A handle of the pool for one run, given back when it goes.
class CurlHandleLease {
public:
    explicit CurlHandleLease(CurlHandlePool& pool = CurlHandlePool::shared()) : m_pool(pool), m_handle(pool.take()) {}
    ~CurlHandleLease()
    {
        if (m_handle)
            m_pool.give(std::move(m_handle));
    }
    CurlHandleLease(const CurlHandleLease&) = delete;
    CurlHandleLease& operator=(const CurlHandleLease&) = delete;

    CurlEasy* get() const { return m_handle.get(); }

private:
    CurlHandlePool& m_pool;
    std::unique_ptr<CurlEasy> m_handle;
};
