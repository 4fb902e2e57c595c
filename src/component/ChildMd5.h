// Hashes one file of a folder during the folder's hash phase and reports folder-wide progress.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

class AppConfig;
class CryptoCalculator;
class event_item;
class FileData;
class FolderData;
class UploaderNat;

// Made and wired by the folder task's hash phase. scan() runs it on a detached thread of
// its own that holds the worker alive; a long-lived hash thread of the task may instead call
// scan_thread for file after file, setting m_file before each. Its signals are raised on the
// thread that runs it, and its slot, if it has one, is signalled at the end of each file.
class ChildMd5 : public std::enable_shared_from_this<ChildMd5> {
public:
    ChildMd5();
    ~ChildMd5();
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
    // The size the last run found the file to have when it opened it to hash it; -1 when it
    // hashed nothing (an empty or unreadable file).
    int64_t m_lenHashed = -1;
    // Above 0: the "md5_process" of a file hashed in one chunk is held, and sent with the ones
    // held beside it once this many are, or the first is kHeldAge old when another comes, or
    // before a larger file's progress, or when sendHeld is called:
    // one hand-over to the page's connection per few small files instead of one per file. Set
    // by a long-lived hash thread, which calls sendHeld before it waits for files and when it
    // ends.
    size_t m_holdProgress = 0;
    static constexpr std::chrono::milliseconds kHeldAge{20};
    // The file's hash text.
    boost::signals2::signal<void(const std::string&)> entComplete;
    // The file cannot be read.
    boost::signals2::signal<void()> entError;

    void scan();
    static void scan_thread(std::shared_ptr<ChildMd5> worker);
    void md5_process(int percent, int chunk, int64_t done);
    void md5_complete(const std::string& hash);
    void md5_error();
    void sendHeld();

private:
    void run();
    bool stoped() const { return m_stoped && m_stoped->load(); }
    // Made and wired on the first file, then reused: its buffer and signal connections serve
    // every file this worker hashes.
    CryptoCalculator& calculator();

    std::unique_ptr<CryptoCalculator> m_calc;
    std::vector<std::string> m_held;
    std::chrono::steady_clock::time_point m_heldSince;
};
