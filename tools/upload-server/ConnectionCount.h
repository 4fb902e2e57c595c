// One connection counted on its thread for as long as the connection lives.
#pragma once
#include <atomic>

class ConnectionCount {
public:
    explicit ConnectionCount(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~ConnectionCount() { --m_count; }
    ConnectionCount(const ConnectionCount&) = delete;
    ConnectionCount& operator=(const ConnectionCount&) = delete;

private:
    std::atomic<int>& m_count;
};
