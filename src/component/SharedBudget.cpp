/*
 * Counts what is taken from a fixed total under one mutex. take() waits on a condition variable
 * that give() wakes, and each shared budget is a static made on first use.
 */
#include "component/SharedBudget.h"

#include <chrono>

SharedBudget& SharedBudget::blockMemory()
{
    static SharedBudget budget(kBlockMemory);
    return budget;
}

SharedBudget& SharedBudget::folderWorkers()
{
    static SharedBudget budget(kFolderWorkers);
    return budget;
}

bool SharedBudget::take(int64_t n, const std::function<bool()>& stopped)
{
    std::unique_lock<std::mutex> lock(m_mt);
    for (;;) {
        // m_used == 0 lets a taker larger than the total run alone: with a total of 64 and nothing
        // used, taking 100 succeeds.
        if (m_used + n <= m_total || m_used == 0) {
            m_used += n;
            return true;
        }
        if (stopped && stopped())
            return false;
        // Stops are flags, not signals: look again now and then.
        m_freed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void SharedBudget::give(int64_t n)
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_used -= n;
    }
    m_freed.notify_all();
}

int64_t SharedBudget::used()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_used;
}
