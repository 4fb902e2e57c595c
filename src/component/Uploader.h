// The task that hashes or uploads one local file for the page, and the base of the folder tasks.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class FileData;
class UperSpeeder;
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

    virtual bool checkLenLoc();
    virtual void scan() {}
    // Starts the hashing run; returns at once.
    virtual void check();
    // Starts the upload run on a new worker thread; returns at once.
    virtual void post();
    // Raises the stop flags and lets the worker go; never waits.
    virtual void stop(bool tip);
    bool stoped() const { return m_stoped->load(); }
    bool safeCheck();

    virtual void post_error(uint16_t code, const std::string& msg);
    virtual void post_complete();
    virtual void post_process();
    virtual void post_stoped();
    virtual void md5_process(int percent);
    virtual void md5_error(uint16_t code);
    virtual void md5_complete(const std::string& digest);

protected:
    void clearWork();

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
    std::weak_ptr<UploaderNat> m_nat;
};
