// How many block requests the server is handling right now, and the most it handled at once.
// Thread-safe.
#pragma once
#include <mutex>

namespace Json {
class Value;
}

class ConcurrencyGauge {
public:
    ConcurrencyGauge() = default;
    ConcurrencyGauge(const ConcurrencyGauge&) = delete;
    ConcurrencyGauge& operator=(const ConcurrencyGauge&) = delete;

    void enter();
    // Never below 0, so that a stray leave cannot make a later request count as none.
    void leave();
    // Starts the maximum again from the requests in progress now.
    void resetMax();
    // Sets "active" and "maxConcurrent" in the object `out`, read together.
    void toJson(Json::Value& out) const;

private:
    mutable std::mutex m_mt;
    int m_active = 0;  // guarded by m_mt
    int m_max = 0;     // guarded by m_mt
};
