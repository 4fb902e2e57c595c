// The save timer of a folder upload: raises ent at most once per "ProcSaveTm" seconds.
#pragma once
#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

class AppConfig;

// run() is called on each tick of the upload's accountant, on its timer thread only.
class proc_writer {
public:
    proc_writer();
    proc_writer(const proc_writer&) = delete;
    proc_writer& operator=(const proc_writer&) = delete;

    boost::signals2::signal<void()> ent;

    // The task's settings snapshot, which names the interval; without one it stays 60 seconds.
    void setCfg(std::shared_ptr<const AppConfig> cfg);
    // Raises ent when the save interval has passed since the last save (or construction).
    void run();

    struct {
        uint64_t tmPrev = 0;
        uint64_t tmFreq = 60000;
    } data;

private:
    std::shared_ptr<const AppConfig> m_cfg;
};
