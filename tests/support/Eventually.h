// Waiting for a condition with a deadline instead of a fixed sleep.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

// Polls cond until it holds or the time is up; the last answer of cond.
inline bool eventually(const std::function<bool()>& cond, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}
