/*
 * Keeps two process-wide lines of task tickets, one for file tasks and one for folder phases, each
 * capping how many run at once in total and per owner. A ticket comes from ticket(), is put in
 * line by enter() and goes back through leave() when its task ends; hurry() lets a stopped waiting
 * ticket run past the cap. Under m_mt, fill() and take() move tickets from m_waiting to running
 * and gather them, and run() calls their starts only after the lock is dropped, since a start may
 * itself call enter() or leave(). The started and done flags let leave() and hurry() be called
 * again without effect.
 */
#include "component/TaskSlots.h"

#include <algorithm>
#include <atomic>

#include <QCoreApplication>

#include "utils/AgentLog.h"

TaskSlots& TaskSlots::instance()
{
    // Built once on first call, thread-safely: 32 slots in all, at most 24 per owner.
    static TaskSlots slots(kRunning, kPerOwner);
    return slots;
}

TaskSlots& TaskSlots::folders()
{
    static TaskSlots slots(kFolderRunning, kFolderPerOwner);
    return slots;
}

uint64_t TaskSlots::newOwner()
{
    static std::atomic<uint64_t> next{1};
    // Each call yields a distinct id starting at 1.
    return next++;
}

std::shared_ptr<TaskSlots::Ticket> TaskSlots::ticket(uint64_t owner, std::function<void()> start)
{
    auto t = std::make_shared<Ticket>();
    t->owner = owner;
    t->start = std::move(start);
    return t;
}

void TaskSlots::enter(const std::shared_ptr<Ticket>& ticket)
{
    ticket->home = this;
    std::deque<std::shared_ptr<Ticket>> now;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        // A ticket left before it entered is marked done and never takes a slot.
        if (ticket->started || ticket->done)
            return;
        m_waiting.push_back(ticket);
        fill(now);
    }
    run(now);
}

void TaskSlots::leave(const std::shared_ptr<Ticket>& ticket)
{
    if (!ticket)
        return;
    std::deque<std::shared_ptr<Ticket>> now;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        // Never started, so it holds no slot: it only leaves the line, and its start, which keeps
        // the task alive, is dropped.
        if (!ticket->started) {
            m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), ticket), m_waiting.end());
            ticket->start = nullptr;
            ticket->done = true;
            return;
        }
        // A second leave of a started ticket returns here, so its slot is counted free only once.
        if (ticket->done)
            return;
        ticket->done = true;
        release(*ticket);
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
        if (ticket->started || ticket->done)
            return;
        const auto it = std::find(m_waiting.begin(), m_waiting.end(), ticket);
        if (it == m_waiting.end())
            return;
        // It holds a slot until it has ended, like any other; briefly more than the limit run.
        take(it, now);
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

void TaskSlots::take(std::deque<std::shared_ptr<Ticket>>::iterator it, std::deque<std::shared_ptr<Ticket>>& out)
{
    auto next = std::move(*it);
    m_waiting.erase(it);
    next->started = true;
    ++m_running;
    ++m_runningOf[next->owner];
    out.push_back(std::move(next));
}

void TaskSlots::release(const Ticket& ticket)
{
    --m_running;
    const auto it = m_runningOf.find(ticket.owner);
    // An owner whose count reaches 0 is erased, and fill() then reads it as 0 running.
    if (it != m_runningOf.end() && --it->second <= 0)
        m_runningOf.erase(it);
}

void TaskSlots::fill(std::deque<std::shared_ptr<Ticket>>& out)
{
    while (m_running < m_limit && !m_waiting.empty()) {
        // The owner with the fewest running goes first, in its own order; nobody passes the
        // per-owner share.
        auto best = m_waiting.end();
        // Only owners below their share qualify, and one with nothing running wins at once.
        // Example: share 24, owner A with 24 running and B with 3; A's tickets are skipped and B's
        // first waiting ticket is taken.
        int bestRunning = m_perOwner;
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            const auto r = m_runningOf.find((*it)->owner);
            const int n = r == m_runningOf.end() ? 0 : r->second;
            if (n < bestRunning) {
                best = it;
                bestRunning = n;
                if (n == 0)
                    break;
            }
        }
        // Every waiting owner is at its share, so free slots stay empty until one of theirs
        // leaves.
        if (best == m_waiting.end())
            return;
        take(best, out);
    }
}

void TaskSlots::run(std::deque<std::shared_ptr<Ticket>>& tickets)
{
    for (auto& t : tickets) {
        // The start holds its task alive; once run, the ticket no longer needs it.
        std::function<void()> start;
        {
            std::lock_guard<std::mutex> lock(t->home->m_mt);
            // Taken under the home lock because leave() may clear it at the same time; a cleared
            // start is skipped below.
            start = std::move(t->start);
            t->start = nullptr;
        }
        if (!start)
            continue;
        try {
            start();
        } catch (const std::exception& e) {
            // No thread could be made for it: the task never runs, and its slot must not stay taken.
            agentLog().error(QCoreApplication::translate("TaskSlots", "A file task could not start: %1")
                                 .arg(QString::fromLocal8Bit(e.what())));
            // This frees the slot and may start the next waiting tickets through run() again.
            t->home->leave(t);
        }
    }
}
