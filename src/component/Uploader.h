// The task that hashes or uploads one local file for the page, and the base of the folder tasks.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "component/TaskSlots.h"

namespace Json {
class Value;
}
class AppConfig;
class BlockWriter;
class FileData;
class UperSpeeder;
struct ResumePlan;
class UploaderNat;

// check/post/stop are called on the GUI thread (stopAll also on the server thread); the run
// itself happens on a worker thread that keeps the task alive through shared ownership.
class Uploader : public std::enable_shared_from_this<Uploader> {
public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    Uploader();
    virtual ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    void setItem(std::shared_ptr<FileData> f) { m_file = std::move(f); }
    std::shared_ptr<FileData> getItem() const { return m_file; }
    std::shared_ptr<Uploader> toPtr() { return shared_from_this(); }
    void setNat(std::weak_ptr<UploaderNat> nat) { m_nat = std::move(nat); }
    std::weak_ptr<UploaderNat> nat() const { return m_nat; }
    // The settings of the whole run, taken when the task is created, before it can start; its
    // record and workers read the same snapshot.
    void setConfig(std::shared_ptr<const AppConfig> cfg) { m_cfg = std::move(cfg); }
    const std::shared_ptr<const AppConfig>& config() const { return m_cfg; }
    // The snapshot's settings, or the defaults for a task given none.
    const AppConfig& cfg() const;

    virtual bool checkLenLoc();
    virtual void scan() {}
    // Starts the hashing run; returns at once.
    virtual void check();
    // Starts the upload run on a new worker thread; returns at once.
    virtual void post();
    // Raises the stop flags and lets the worker go; never waits.
    virtual void stop(bool tip);
    bool stoped() const { return m_stoped->load(); }
    // The agent-wide slot of a file task (set once, before it can start); null for others.
    void setSlot(std::shared_ptr<TaskSlots::Ticket> slot) { m_slot = std::move(slot); }
    std::shared_ptr<TaskSlots::Ticket> slot() const { return m_slot; }
    // What the task holds while it is registered (a folder's claim); given back with it.
    void setClaim(std::shared_ptr<void> claim) { m_claim = std::move(claim); }
    // The checks before a run; each reports its own "post_error".
    bool safeCheck();

    virtual void post_error(uint16_t code, const std::string& msg);
    virtual void post_complete();
    virtual void post_process();
    virtual void post_stoped();
    virtual void md5_process(int percent);
    virtual void md5_error(uint16_t code);
    virtual void md5_complete(const std::string& digest);

protected:
    // If there is a worker thread, lets it go (detached) and drops the reference.
    void clearWork();
    // The bodies of the worker threads; exceptions never leave them.
    // Runs one member on a new detached worker that keeps this task alive until it ends.
    void startWorker(void (Uploader::*run)());
    // The same for any body; run may use this task freely.
    void startWorker(std::function<void()> run);
    void check_thread();
    void post_thread();
    // The upload run between the checks and the final report.
    enum class RunEnd {
        Complete,  // every block is stored
        Short,     // stopped or a block failed: progress is saved, then reported
        Refused    // the file could not be opened or numbered: already reported, nothing saved
    };
    // refused receives the error code of a Refused run.
    RunEnd postBlocks(uint16_t& refused);
    // How sending one file ended.
    enum class SendEnd {
        Complete,     // every block is stored, for the state the file still has
        Short,        // stopped, or a block failed (the writer said why)
        Refused,      // cannot be examined, opened or numbered: refused receives the code
        KeptChanging  // changed while its blocks were read, twice
    };
    // Sends m_file from where ResumeRule says (single files and folder children alike), with a
    // new writer from makeWriter per attempt. A file whose size or time at the end differs
    // from what it had when its first block was read is sent once more from block 0.
    // onPlan(plan, lenSvr before) runs after each plan is taken, before a block is sent.
    SendEnd sendFile(bool unstampedCounts, uint16_t openFailCode, uint16_t& refused,
                     const std::function<std::unique_ptr<BlockWriter>()>& makeWriter,
                     const std::function<void(const ResumePlan&, int64_t)>& onPlan);
    std::string keptChangingText() const;
    // A run that fell short: its progress file, then at most one event.
    // Saves the progress file (from the upload thread or the accountant's tick); a failure is
    // said once per run and leaves the previous file as it was.
    void saveProgress();
    // The run is complete: its progress file goes and no late save brings it back.
    void endProgress();
    void reportShort();
    // Gives back the task's slot, then removes its own registration from the session's task
    // manager if the session is still there.
    void freeSelf();
    // Sends through the session if it is still there.
    void send(Json::Value& v);

    struct _dataDef {
        std::shared_ptr<std::thread> worker;
        std::shared_ptr<UperSpeeder> speeder;
    };

    std::shared_ptr<FileData> m_file;
    StopFlag m_stoped;
    StopFlag m_stopManual;
    std::atomic<bool> errors{false};
    std::atomic<uint32_t> errCode{0};
    std::string errMsg;
    std::atomic<bool> m_stopTip{true};
    std::atomic<bool> m_working{false};
    _dataDef data;
    std::shared_ptr<TaskSlots::Ticket> m_slot;
    std::shared_ptr<void> m_claim;
    std::weak_ptr<UploaderNat> m_nat;
    std::shared_ptr<const AppConfig> m_cfg;
    // Guards data.worker: the GUI thread (post, stop) and the worker (clearWork) both touch it.
    std::mutex m_worker_mt;
    // Serialises progress saves between the upload thread and the accountant's tick.
    std::mutex m_save_mt;
    bool m_saveFailed = false;  // guarded by m_save_mt
    bool m_runOver = false;     // guarded by m_save_mt
    // For the log: when the run began and where its upload resumed (set by the worker).
    std::chrono::steady_clock::time_point m_runStart{};
    int64_t m_runFrom = 0;
};
