// One numbered slot of an event_group: the event a child worker signals when it has finished.
#pragma once
#include "threading/pevents.h"

// Owns its event and destroys it with itself, so a worker still holding its slot never signals
// an event the group has already let go. set() may be called from any thread.
class event_item {
public:
    // Takes ownership of `handle`.
    event_item(int id, neosmart::neosmart_event_t handle);
    ~event_item();
    event_item(const event_item&) = delete;
    event_item& operator=(const event_item&) = delete;

    void set();
    void reset();
    int id() const { return m_id; }
    neosmart::neosmart_event_t handle() const { return m_hand; }

private:
    neosmart::neosmart_event_t m_hand;
    int m_id;
};
