// The one thread that sends every session's heartbeat. It runs while some heartbeat is
// started and ends when the last one stops, so nothing of it outlives the sessions.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class HeartBeater;

class HeartBeatHub : public std::enable_shared_from_this<HeartBeatHub> {
public:
    static std::shared_ptr<HeartBeatHub> instance();

    void add(HeartBeater* beater);
    // After it returns the hub no longer sends for beater (it waits for a send under way,
    // unless called on the hub's own thread).
    void remove(HeartBeater* beater);

private:
    void loop();

    std::mutex m_mt;
    std::condition_variable m_changed;
    std::set<HeartBeater*> m_beaters;
    HeartBeater* m_sending = nullptr;
    bool m_running = false;
    std::thread::id m_thread;
};
