#include "component/TaskMgr.h"

#include <functional>
#include <vector>

#include "component/FdUploader.h"
#include "component/Uploader.h"
#include "model/FolderData.h"
#include "model/FileData.h"

void TaskMgr::check(const std::shared_ptr<FileData>& f)
{
    auto task = std::make_shared<Uploader>();
    task->setNat(m_nat);
    task->setItem(f);
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        m_works.emplace(f->m_id, task);
    }
    // Started outside the lock: a check that fails at once unregisters itself on this thread.
    startLimited(task, [task] { task->check(); });
}

void TaskMgr::post(const std::shared_ptr<FileData>& f)
{
    auto task = std::make_shared<Uploader>();
    task->setNat(m_nat);
    task->setItem(f);
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        if (!m_works.emplace(f->m_id, task).second)
            return;
    }
    startLimited(task, [task] { task->post(); });
}

void TaskMgr::startLimited(const std::shared_ptr<Uploader>& task, std::function<void()> start)
{
    // The ticket is noted before the task can start (and end, on any thread).
    auto ticket = std::make_shared<std::shared_ptr<TaskSlots::Ticket>>();
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        m_tickets[task.get()] = ticket;
    }
    const auto entered = TaskSlots::instance().enter(std::move(start));
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        *ticket = entered;
        ended = m_ended.erase(task.get()) != 0;
        if (ended)
            m_tickets.erase(task.get());
    }
    if (ended)
        TaskSlots::instance().leave(entered);
}

std::shared_ptr<TaskSlots::Ticket> TaskMgr::takeTicket(const Uploader* owner)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    const auto it = m_tickets.find(owner);
    if (it == m_tickets.end())
        return nullptr;
    if (!*it->second) {
        // Still inside startLimited: it gives the slot back itself.
        m_ended.insert(owner);
        return nullptr;
    }
    auto ticket = *it->second;
    m_tickets.erase(it);
    return ticket;
}

void TaskMgr::post_folder(const std::shared_ptr<FolderData>& f)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    if (m_works.count(f->m_id))
        return;
    auto task = std::make_shared<FdUploader>();
    m_works.emplace(f->m_id, task);
    task->setNat(m_nat);
    task->setFolder(f);
    task->post();
}

bool TaskMgr::add_work(const std::shared_ptr<Uploader>& task)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    return m_works.emplace(task->getItem()->m_id, task).second;
}

void TaskMgr::stop(const std::string& id, bool tip)
{
    std::shared_ptr<TaskSlots::Ticket> waiting;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        const auto it = m_works.find(id);
        if (it == m_works.end())
            return;
        it->second->stop(tip);
        const auto t = m_tickets.find(it->second.get());
        if (t != m_tickets.end())
            waiting = *t->second;
    }
    // A task still waiting for its turn starts now, only to see the stop and end.
    TaskSlots::instance().hurry(waiting);
}

void TaskMgr::stopAll()
{
    std::vector<std::shared_ptr<TaskSlots::Ticket>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        for (auto& entry : m_works)
            entry.second->stop(true);
        for (auto& entry : m_tickets)
            waiting.push_back(*entry.second);
    }
    for (auto& ticket : waiting)
        TaskSlots::instance().hurry(ticket);
}

void TaskMgr::freeFile(const std::string& id, const Uploader* owner)
{
    // A file task's slot goes back whether or not it ever held the registration.
    if (owner)
        TaskSlots::instance().leave(takeTicket(owner));
    std::shared_ptr<Uploader> released;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        const auto it = m_works.find(id);
        if (it == m_works.end() || (owner && it->second.get() != owner))
            return;
        released = std::move(it->second);
        m_works.erase(it);
    }
    // The task may be released here, outside the lock.
}

bool TaskMgr::running(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    return m_works.count(id) != 0;
}

void TaskMgr::add_cache(const std::shared_ptr<FileData>& f)
{
    std::lock_guard<std::mutex> lock(m_queue_mt);
    m_queue.push_back(f);
}

std::shared_ptr<FileData> TaskMgr::get_cache(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_queue_mt);
    for (const auto& f : m_queue)
        if (f->m_id == id)
            return f;
    return nullptr;
}
