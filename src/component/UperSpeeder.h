// Progress accountant of one running upload: bytes sent, sampled speed and a tick about once a second.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

// The upload thread calls update(); the timer thread samples the speed and raises entTick, whose
// handlers run on that thread and may read the display strings. setLenLoc/setLenSvr/start/stop
// come from the owning task. The counters and the signal live in state shared with the timer
// thread, so a tick still running never touches a destroyed accountant; stop() also waits (about
// a second at most) for a tick under way to finish, so none is raised after it returns.
class UperSpeeder {
private:
    struct Core;
    struct StopFlag;
    std::shared_ptr<Core> m_core;

public:
    UperSpeeder();
    // Stops the timer thread; never leaves it running on freed memory.
    ~UperSpeeder();
    UperSpeeder(const UperSpeeder&) = delete;
    UperSpeeder& operator=(const UperSpeeder&) = delete;

    // Raised by the timer thread after each speed sample.
    boost::signals2::signal<void()>& entTick;

    // Total length to upload; set before start.
    UperSpeeder& setLenLoc(int64_t len);
    // Resume point: what the server already holds; resets the speed to 0.
    UperSpeeder& setLenSvr(int64_t len);
    // v more payload bytes went out.
    void update(int64_t v);

    std::string percent() const;  // "0%", "100%" or e.g. "33.33%"
    std::string speed() const;    // e.g. "1.50MB/s", "0byte/s"
    std::string time() const;     // remaining time, "00:00:00" when unknown or done
    std::string lenSend() const;  // bytes sent, "0bytes" when none
    int64_t lenSvr() const;

    // Pushes the next sample and tick at least a second away.
    void delay();
    // Starts a fresh timer thread (a previous one is told to stop first); the first tick comes at once.
    void start();
    // Tells the timer thread to end and waits up to about a second for it. Safe from a tick handler.
    void stop();

    // The display rules, on plain values.
    static std::string percentText(int64_t lenLoc, int64_t lenSvr);
    static std::string speedText(int64_t speed);
    static std::string timeText(int64_t lenLoc, int64_t lenSvr, int64_t speed);
    static std::string lenSendText(int64_t lenSvr);

private:
    static void threadTimer(std::shared_ptr<Core> p, std::shared_ptr<StopFlag> stoped);

    std::mutex m_ctl_mt;  // guards m_worker and m_stoped; never held during a join
    boost::thread m_worker;
    std::shared_ptr<StopFlag> m_stoped;
};
