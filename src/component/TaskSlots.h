// How many file tasks of the whole agent run at once; later ones wait their turn, shared fairly
// between the pages that wait.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Any thread. A task's start runs on the thread that frees its slot (or enters it), never
// under this class's lock.
class TaskSlots {
public:
    static constexpr int kRunning = 32;
    // The most one page holds: the rest stay free for other pages, so a page whose uploads
    // crawl cannot keep every other page's hashes and uploads waiting.
    static constexpr int kPerOwner = 24;
    // Folder upload phases of the whole agent (each holds a thread, a timer and a database
    // connection, besides its workers); 200 posted at once made thousands of threads.
    static constexpr int kFolderRunning = 16;
    static constexpr int kFolderPerOwner = 12;

    TaskSlots(int running, int perOwner) : m_limit(running), m_perOwner(perOwner) {}

    struct Ticket {
        std::function<void()> start;
        uint64_t owner = 0;
        TaskSlots* home = nullptr;  // the slots it waits in or holds
        bool started = false;
        bool done = false;
    };

    // File tasks (hashes and uploads).
    static TaskSlots& instance();
    // Folder phases (scan, hash and upload).
    static TaskSlots& folders();
    // A number that names one page's tasks for as long as the process runs.
    static uint64_t newOwner();

    // A ticket for a task of this owner, not yet in line.
    static std::shared_ptr<Ticket> ticket(uint64_t owner, std::function<void()> start);
    // Starts the task at once when a slot is free, otherwise once one is.
    void enter(const std::shared_ptr<Ticket>& ticket);
    // The task has ended (or will never run): its slot goes to the next waiting one. Safe to
    // call more than once and from any thread, whatever became of the task's page.
    void leave(const std::shared_ptr<Ticket>& ticket);
    // A waiting task that was stopped starts now, so it can report and end without waiting.
    void hurry(const std::shared_ptr<Ticket>& ticket);
    int running();
    int waiting();

private:
    // Takes waiting tickets while slots are free; called with m_mt held.
    void fill(std::deque<std::shared_ptr<Ticket>>& out);
    void take(std::deque<std::shared_ptr<Ticket>>::iterator it, std::deque<std::shared_ptr<Ticket>>& out);
    void release(const Ticket& ticket);
    static void run(std::deque<std::shared_ptr<Ticket>>& tickets);

    const int m_limit;
    const int m_perOwner;
    std::mutex m_mt;
    int m_running = 0;
    std::map<uint64_t, int> m_runningOf;  // by owner; owners with none running are left out
    std::deque<std::shared_ptr<Ticket>> m_waiting;
};
