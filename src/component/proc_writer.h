// The save timer of a folder upload: raises ent at most once per "ProcSaveTm" seconds.
#pragma once
#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

class UploaderNat;

// run() is called on each tick of the upload's accountant, on its timer thread only.
class proc_writer {
public:
    proc_writer();
    proc_writer(const proc_writer&) = delete;
    proc_writer& operator=(const proc_writer&) = delete;

    boost::signals2::signal<void()> ent;

    void setNat(std::weak_ptr<UploaderNat> nat) { m_nat = std::move(nat); }
    // Raises ent when the save interval has passed since the last save (or construction).
    void run();

    struct {
        uint64_t tmPrev = 0;
        uint64_t tmFreq = 60000;
    } data;

private:
    std::weak_ptr<UploaderNat> m_nat;
};
