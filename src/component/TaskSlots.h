// How many file tasks of the whole agent run at once; later ones wait their turn in order.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Any thread. A task's start runs on the thread that frees its slot (or enters it), never
// under this class's lock.
class TaskSlots {
public:
    static constexpr int kRunning = 32;

    struct Ticket {
        std::function<void()> start;
        bool started = false;
        bool done = false;
    };

    static TaskSlots& instance();

    // Starts the task at once when a slot is free, otherwise once one is.
    std::shared_ptr<Ticket> enter(std::function<void()> start);
    // The task has ended (or will never run): its slot goes to the next waiting one.
    void leave(const std::shared_ptr<Ticket>& ticket);
    // A waiting task that was stopped starts now, so it can report and end without waiting.
    void hurry(const std::shared_ptr<Ticket>& ticket);
    int running();
    int waiting();

private:
    // Takes waiting tickets while slots are free; called with m_mt held.
    void fill(std::deque<std::shared_ptr<Ticket>>& out);
    static void run(std::deque<std::shared_ptr<Ticket>>& tickets);

    std::mutex m_mt;
    int m_running = 0;
    std::deque<std::shared_ptr<Ticket>> m_waiting;
};
