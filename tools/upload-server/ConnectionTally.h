// How many connections the server accepted, and how many of them carried at least one block
// request: a client that keeps its connection shows as one however many blocks it sends.
// Thread-safe.
#pragma once
#include <atomic>

namespace Json {
class Value;
}

class ConnectionTally {
public:
    void accepted() { ++m_accepted; }
    void carriedBlock() { ++m_withBlocks; }
    void reset()
    {
        m_accepted = 0;
        m_withBlocks = 0;
    }
    // Sets "connections" and "blockConnections" in the object `out`.
    void toJson(Json::Value& out) const;

private:
    std::atomic<long long> m_accepted{0};
    std::atomic<long long> m_withBlocks{0};
};
