// Registry of a session's running tasks and cache of the records it handed to the page.
#pragma once
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <functional>
#include <unordered_map>
#include <vector>

#include "component/TaskSlots.h"

class AppConfig;
class FileData;
class FolderData;
class Uploader;
class UploaderNat;

// Used from the GUI thread (commands), the server thread (stopAll) and task threads (free*).
// The two mutexes are never held together.
class TaskMgr {
public:
    void setNat(std::weak_ptr<UploaderNat> nat) { m_nat = std::move(nat); }
    std::weak_ptr<UploaderNat> nat() const { return m_nat; }

    // The task made by these runs with cfg, the session's settings snapshot, which its record
    // shares from then on.
    // Starts hashing one file; a second task for a registered id runs unregistered.
    void check(const std::shared_ptr<FileData>& f, std::shared_ptr<const AppConfig> cfg);
    // Starts uploading one file unless a task is registered under its id.
    void post(const std::shared_ptr<FileData>& f, std::shared_ptr<const AppConfig> cfg);
    // Starts uploading one folder unless a task of any page works on it (false then).
    bool post_folder(const std::shared_ptr<FolderData>& f, std::shared_ptr<const AppConfig> cfg);
    // Registers an already created task under its record's id (an existing entry stays).
    bool add_work(const std::shared_ptr<Uploader>& task);
    // Starts a registered folder task's phase once a folder slot of the agent is free: folders
    // scan, hash and upload a few at a time, each with its own workers.
    void runFolderPhase(const std::shared_ptr<Uploader>& task, std::function<void()> start);
    void stop(const std::string& id, bool tip);
    void stopAll();
    // Removes the registration under id; given an owner, only when that task is the one
    // registered, so a task never unregisters another that runs under the same id.
    void freeFile(const std::string& id, const Uploader* owner = nullptr);
    void freeFd(const std::string& id, const Uploader* owner = nullptr) { freeFile(id, owner); }
    bool running(const std::string& id);

    void add_cache(const std::shared_ptr<FileData>& f);
    std::shared_ptr<FileData> get_cache(const std::string& id);

private:
    // Gives the task its ticket, then puts the ticket in line: the task holds it before it can
    // start, and gives it back however it ends. Called without the lock.
    void submit(TaskSlots& slots, const std::shared_ptr<Uploader>& task, std::function<void()> start);

    std::weak_ptr<UploaderNat> m_nat;
    // This session's share of the agent-wide slots.
    const uint64_t m_slotOwner = TaskSlots::newOwner();
    std::unordered_map<std::string, std::shared_ptr<Uploader>> m_works;
    std::mutex m_works_mt;
    // Checks started while their id was registered: no command reaches them, but a closing
    // page stops them too. Guarded by m_works_mt; ended ones are dropped as others come.
    std::vector<std::weak_ptr<Uploader>> m_unregistered;
    std::list<std::shared_ptr<FileData>> m_queue;
    std::mutex m_queue_mt;
};
