#include "component/TaskMgr.h"

#include <vector>

#include "component/FdUploader.h"
#include "component/Uploader.h"
#include "model/FolderData.h"
#include "model/FileData.h"

void TaskMgr::check(const std::shared_ptr<FileData>& f)
{
    auto task = std::make_shared<Uploader>();
    task->setNat(m_nat);
    {
        std::lock_guard<std::mutex> lock(m_works_mt);
        m_works.emplace(f->m_id, task);
    }
    // Started outside the lock: a check that fails at once unregisters itself on this thread.
    task->setItem(f);
    task->check();
}

void TaskMgr::post(const std::shared_ptr<FileData>& f)
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    if (m_works.count(f->m_id))
        return;
    auto task = std::make_shared<Uploader>();
    m_works.emplace(f->m_id, task);
    task->setNat(m_nat);
    task->setItem(f);
    task->post();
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
    std::lock_guard<std::mutex> lock(m_works_mt);
    const auto it = m_works.find(id);
    if (it != m_works.end())
        it->second->stop(tip);
}

void TaskMgr::stopAll()
{
    std::lock_guard<std::mutex> lock(m_works_mt);
    for (auto& entry : m_works)
        entry.second->stop(true);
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
