// The folder task: scans a folder into its database, hashes its files, or uploads them with
// parallel workers, saving progress to the database as it goes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/ChildUploader.h"
#include "component/SafeArray.h"
#include "component/SafeUnorderMap.h"
#include "component/Uploader.h"
#include "component/proc_writer.h"
#include "database/DbFolder.h"
#include "database/FdFileReader.h"

class AppConfig;
class DbCon;
class FileData;
class FolderData;
class ScanListing;
class TaskThreads;
class event_group;
class event_item;
namespace Nivora {
namespace System {
class timer_prc;
}
}  // namespace Nivora

// One object per phase (scan, check or post), made by a page command and registered under the
// folder's id until the phase ends. scan/check/post/stop come from the GUI thread; each phase
// runs on the task's own worker thread, its child workers on theirs, and the accountant's tick
// (progress and saves) on the timer thread.
class FdUploader : public Uploader {
public:
    FdUploader() = default;
    ~FdUploader() override = default;

    void setFolder(std::shared_ptr<FolderData> folder);
    std::shared_ptr<FolderData> folder() const { return m_folder; }

    bool checkLenLoc() override { return true; }
    void scan() override;
    void check() override;
    void post() override;
    void post_process() override;
    void post_stoped() override;
    void md5_error(uint16_t code) override;
    // The phase's error: the failed file's members (code 6), the folder's id, code and message.
    void post_error(uint16_t code);
    // post_error(code) with this message.
    void post_error(uint16_t code, const std::string& msg) override;
    void post_complete_all();
    void notice_error(uint16_t code);
    void md5_complete();

    // The folder's limits after a scan; sends the event of the first that fails.
    bool check_cfg();
    // True when a file row of the database is over the file size limit.
    bool anyFileMax();

private:
    // Everything the upload phase works with; lives on the upload thread's stack.
    struct FdUploaderData {
        proc_writer saver;
        DbFolder db;
        SafeArray<int32_t> cmps;
        // The workers still running; one that ends leaves at once, so memory stays flat however
        // many files the folder holds.
        SafeUnorderMap<int32_t, std::shared_ptr<ChildUploader>> works;
        // The last state of workers that ended short of completion since the last save.
        std::mutex ended_mt;
        std::vector<FileProgress> ended;
        FdFileReader reader;
        bool dbOpen = false;  // guarded by m_sql_mt
        // The phase's upload threads, owned by the phase's thread alone (the workers' handlers
        // hold this data, and a pool must never be let go on one of its own threads).
        std::weak_ptr<TaskThreads> threads;
    };

    // Scan phase.
    void scan_thread();
    void scan_process(int32_t count, int64_t size, Nivora::System::timer_prc& gate);
    // The "scan_complete" text from the walk's listing, built before the task is released.
    std::string scan_complete_text(ScanListing& listing);
    // Hash phase.
    bool checkLimits();
    std::string md5_complete_text();
    void check_thread();
    // Upload phase.
    void post_thread_fd();
    // The folder's totals from its database, waiting out a lock for a moment. False (with
    // errMsg) when the database exists but cannot be read.
    bool readTotals();
    void post_file(event_group& group, const std::shared_ptr<FdUploaderData>& run);
    // The hand-out of the next file: its worker, made, wired and listed in run.works, holding
    // the slot that slot() gives; null (and no slot taken) when no file is handed out.
    std::shared_ptr<ChildUploader> handOut(const std::function<std::shared_ptr<event_item>()>& slot,
                                           const std::shared_ptr<FdUploaderData>& run);
    // Runs worker, then the workers of the next files handed out, on one of the phase's threads,
    // all on the one slot, which is signalled once no next file comes. False when no thread
    // could take it.
    bool runChain(std::shared_ptr<ChildUploader> worker, std::shared_ptr<event_item> slot,
                  const std::shared_ptr<FdUploaderData>& run);
    void save_process(FdUploaderData& run);
    // Completions and running files' progress; called with m_sql_mt held.
    void saveLocked(FdUploaderData& run);
    // The final event of an upload phase, or nothing.
    void postFinal();

    void removeDatabase();
    bool databaseExists() const;
    void onWorkerError(const std::shared_ptr<FileData>& file, uint16_t code, const std::string& msg);

    std::shared_ptr<FolderData> m_folder;
    std::atomic<int32_t> filesCmp{0};
    std::list<std::shared_ptr<FileData>> files;
    std::shared_ptr<FileData> fileErr;
    std::mutex db_mt;
    std::mutex m_sql_mt;
    // Guards errMsg and fileErr, written by whichever worker fails.
    std::mutex m_err_mt;
};
