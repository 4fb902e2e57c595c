// Hashes one file of a folder during the folder's hash phase and reports folder-wide progress.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

class AppConfig;
class event_item;
class FileData;
class FolderData;
class UploaderNat;

// Made, wired and started by the folder task's hash coordinator; runs on a detached thread of
// its own that holds the worker alive, raises its signals on that thread and signals its slot
// as its last act.
class ChildMd5 : public std::enable_shared_from_this<ChildMd5> {
public:
    ChildMd5() = default;
    ChildMd5(const ChildMd5&) = delete;
    ChildMd5& operator=(const ChildMd5&) = delete;

    std::shared_ptr<ChildMd5> to_ptr() { return shared_from_this(); }

    std::shared_ptr<event_item> m_ent;
    std::shared_ptr<FileData> m_file;
    std::shared_ptr<FolderData> m_folder;
    std::weak_ptr<UploaderNat> m_nat;
    // The folder task's settings snapshot; the file's record shares it.
    std::shared_ptr<const AppConfig> m_cfg;
    std::shared_ptr<std::atomic<bool>> m_stoped;
    std::shared_ptr<std::atomic<int64_t>> m_lenTotal;
    // The file's hash text.
    boost::signals2::signal<void(const std::string&)> entComplete;
    // The file cannot be read.
    boost::signals2::signal<void()> entError;

    void scan();
    static void scan_thread(std::shared_ptr<ChildMd5> worker);
    void md5_process(int percent, int chunk, int64_t done);
    void md5_complete(const std::string& hash);
    void md5_error();

private:
    void run();
    bool stoped() const { return m_stoped && m_stoped->load(); }
};
