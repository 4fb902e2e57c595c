// A quantity the whole agent shares (block memory, folder workers): takers wait their turn
// while it is spent, and give back what they took.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Any thread.
class SharedBudget {
public:
    explicit SharedBudget(int64_t total) : m_total(total) {}

    // Memory for the blocks in flight of every upload: RangeSize times the blocks a run holds.
    static SharedBudget& blockMemory();
    // Upload workers of every folder task together.
    static SharedBudget& folderWorkers();
    static constexpr int64_t kBlockMemory = int64_t{1} << 30;
    static constexpr int64_t kFolderWorkers = 64;

    // Waits until n fits (a taker larger than the whole budget runs alone); false when stopped
    // says so first, and nothing was taken.
    bool take(int64_t n, const std::function<bool()>& stopped);
    void give(int64_t n);
    int64_t used();

    // Holds what it took until it goes.
    class Hold {
    public:
        Hold(SharedBudget& budget, int64_t n, const std::function<bool()>& stopped)
            : m_budget(budget), m_n(budget.take(n, stopped) ? n : -1) {}
        ~Hold()
        {
            if (m_n >= 0)
                m_budget.give(m_n);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const { return m_n >= 0; }

    private:
        SharedBudget& m_budget;
        int64_t m_n;
    };

private:
    const int64_t m_total;
    std::mutex m_mt;
    std::condition_variable m_freed;
    int64_t m_used = 0;
};
