// A pool of numbered slots that bounds how many child workers run at once.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "threading/pevents.h"

class event_item;

// Nothing here is locked: every member function runs on the one thread that owns the group, and
// the launcher connected to entNext runs there too, inside wait_any. Workers only call set() on
// the slot they hold, from their own threads.
//
// Usage: connect entNext to a launcher that takes a slot with getFree() for the next piece of
// work and starts a worker that calls the slot's set() when done; initEvents(n); then wait_any()
// until all_free(), or wait_all() to let running workers finish early.
class event_group {
public:
    // Starts with 5 free slots.
    event_group();
    ~event_group();
    event_group(const event_group&) = delete;
    event_group& operator=(const event_group&) = delete;

    // Emitted by wait_any each time it has freed a slot.
    boost::signals2::signal<void()> entNext;

    // Replaces the pool by n free slots numbered 0 to n-1. Slots that workers still hold keep
    // their events alive but no longer belong to the group.
    void createHandles(int n);
    // Takes n slots and signals them at once, so that the next n wait_any calls each launch one
    // piece of work. Grows the pool to n slots first if it is smaller; takes only the free slots
    // there are if fewer than n are free.
    void initEvents(int n);
    // Takes the slot that has been free longest; null when none is free.
    std::shared_ptr<event_item> getFree();
    // Resets the slot's event and appends it to the free list. An unknown slot number, or a
    // slot that is already free, is left alone.
    void free(int id);
    bool all_free() const;
    // Waits for a taken slot to be signalled (the lowest-numbered one when several are), frees
    // it and emits entNext before returning true. False on time-out, with nothing changed.
    bool wait_any(uint64_t milliseconds);
    // Frees slots as they are signalled, without emitting entNext, until every slot is free.
    // `milliseconds` bounds each single wait; a time-out only starts the next one.
    void wait_all(uint64_t milliseconds);

private:
    // Waits for any slot's event; the slot number, or -1 on time-out or error.
    int waitFired(uint64_t milliseconds);

    int m_count = 0;
    std::vector<neosmart::neosmart_event_t> m_handles;  // by slot number; the items own the events
    std::unordered_map<int, std::shared_ptr<event_item>> m_mapEnt;
    std::list<std::shared_ptr<event_item>> m_entFree;  // in the order the slots became free
};
