#include "component/TaskMgr.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "component/FdUploader.h"
#include "component/FolderClaims.h"
#include "component/Uploader.h"
#include "model/FolderData.h"
#include "model/FileData.h"

void TaskMgr::check(const std::shared_ptr<FileData>& f, std::shared_ptr<const AppConfig> cfg)
{
    auto task = std::make_shared<Uploader>();
    task->setNat(m_nat);
    task->setConfig(std::move(cfg));
    task->setItem(f);
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        if (!m_works.emplace(f->m_id, task).second) {
            m_unregistered.erase(std::remove_if(m_unregistered.begin(), m_unregistered.end(),
                                                [](const std::weak_ptr<Uploader>& t) { return t.expired(); }),
                                 m_unregistered.end());
            m_unregistered.push_back(task);
        }
    }
    // Started outside the lock: a check that fails at once unregisters itself on this thread.
    submit(TaskSlots::instance(), task, [task] { task->check(); });
}

void TaskMgr::post(const std::shared_ptr<FileData>& f, std::shared_ptr<const AppConfig> cfg)
{
    auto task = std::make_shared<Uploader>();
    task->setNat(m_nat);
    task->setConfig(std::move(cfg));
    task->setItem(f);
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        if (!m_works.emplace(f->m_id, task).second)
            return;
    }
    submit(TaskSlots::instance(), task, [task] { task->post(); });
}

void TaskMgr::submit(TaskSlots& slots, const std::shared_ptr<Uploader>& task, std::function<void()> start)
{
    // The task gives its ticket back however it ends, even after its page (and this manager)
    // has gone. File tasks and folder phases of the whole agent run a few at a time; the others
    // wait their turn (a stop starts a waiting one at once, only to end).
    const auto ticket = TaskSlots::ticket(m_slotOwner, std::move(start));
    task->setSlot(ticket);
    slots.enter(ticket);
}

bool TaskMgr::post_folder(const std::shared_ptr<FolderData>& f, std::shared_ptr<const AppConfig> cfg)
{
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        if (m_works.count(f->m_id))
            return false;
    }
    // Outside the lock: the claim may wait for the ending task of a page that has closed.
    auto claim = FolderClaims::claim(f->m_id);
    if (!claim)
        return false;  // another page's task works on it
    auto task = std::make_shared<FdUploader>();
    task->setNat(m_nat);
    task->setConfig(std::move(cfg));
    task->setFolder(f);
    task->setClaim(std::move(claim));
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        if (!m_works.emplace(f->m_id, task).second)
            return false;  // the claim goes back with the task
    }
    runFolderPhase(task, [task] { task->post(); });
    return true;
}

void TaskMgr::runFolderPhase(const std::shared_ptr<Uploader>& task, std::function<void()> start)
{
    submit(TaskSlots::folders(), task, std::move(start));
}

bool TaskMgr::add_work(const std::shared_ptr<Uploader>& task)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    return m_works.emplace(task->getItem()->m_id, task).second;
}

void TaskMgr::stop(const std::string& id, bool tip)
{
    std::shared_ptr<Uploader> task;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        const auto it = m_works.find(id);
        if (it == m_works.end())
            return;
        task = it->second;
    }
    task->stop(tip);
    // A task still waiting for its turn starts now, only to see the stop and end.
    if (const auto slot = task->slot(); slot && slot->home)
        slot->home->hurry(slot);
}

void TaskMgr::stopAll()
{
    std::vector<std::shared_ptr<Uploader>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        for (auto& entry : m_works) {
            tasks.push_back(entry.second);
            // This page's folders go to the next page that asks, once these tasks have ended.
            FolderClaims::abandon(entry.first);
        }
        for (const auto& unregistered : m_unregistered)
            if (auto t = unregistered.lock())
                tasks.push_back(std::move(t));
    }
    for (auto& task : tasks)
        task->stop(true);
    for (auto& task : tasks)
        if (const auto slot = task->slot(); slot && slot->home)
            slot->home->hurry(slot);
}

void TaskMgr::freeFile(const std::string& id, const Uploader* owner)
{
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
