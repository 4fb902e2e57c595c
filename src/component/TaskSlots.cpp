#include "component/TaskSlots.h"

#include <algorithm>

TaskSlots& TaskSlots::instance()
{
    static TaskSlots slots;
    return slots;
}

std::shared_ptr<TaskSlots::Ticket> TaskSlots::enter(std::function<void()> start)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->start = std::move(start);
    std::deque<std::shared_ptr<Ticket>> now;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_waiting.push_back(ticket);
        fill(now);
    }
    run(now);
    return ticket;
}

void TaskSlots::leave(const std::shared_ptr<Ticket>& ticket)
{
    if (!ticket)
        return;
    std::deque<std::shared_ptr<Ticket>> now;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (!ticket->started) {
            m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), ticket), m_waiting.end());
            ticket->start = nullptr;
            return;
        }
        if (ticket->done)
            return;
        ticket->done = true;
        --m_running;
        fill(now);
    }
    run(now);
}

void TaskSlots::hurry(const std::shared_ptr<Ticket>& ticket)
{
    if (!ticket)
        return;
    std::deque<std::shared_ptr<Ticket>> now;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (ticket->started)
            return;
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), ticket), m_waiting.end());
        // It holds a slot until it has ended, like any other; briefly more than the limit run.
        ticket->started = true;
        ++m_running;
        now.push_back(ticket);
    }
    run(now);
}

int TaskSlots::running()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_running;
}

int TaskSlots::waiting()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return static_cast<int>(m_waiting.size());
}

void TaskSlots::fill(std::deque<std::shared_ptr<Ticket>>& out)
{
    while (m_running < kRunning && !m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next->started = true;
        ++m_running;
        out.push_back(std::move(next));
    }
}

void TaskSlots::run(std::deque<std::shared_ptr<Ticket>>& tickets)
{
    for (auto& t : tickets) {
        // The start holds its task alive; once run, the ticket no longer needs it.
        auto start = std::move(t->start);
        t->start = nullptr;
        if (start)
            start();
    }
}
