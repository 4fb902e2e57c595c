/*
 * Keeps a pool of numbered event slots, each either on the free list or held by a worker, and
 * waits on all their events at once. wait_any frees whichever slot was signalled and emits
 * entNext, so a connected launcher can take a free slot for the next piece of work. createHandles
 * rebuilds m_handles, m_mapEnt and m_entFree together. They must stay in step, because waitFired
 * reports a position in m_handles that free then looks up as a slot number.
 */
#include "threading/event_group.h"

#include <algorithm>

#include "threading/event_item.h"

event_group::event_group() { createHandles(5); }

// The items destroy their events once neither the group nor a worker holds them.
event_group::~event_group() = default;

void event_group::createHandles(int n)
{
    m_entFree.clear();
    m_mapEnt.clear();
    m_count = std::max(0, n);
    m_handles.assign(static_cast<std::size_t>(m_count), nullptr);
    for (int id = 0; id < m_count; ++id) {
        // Manual reset and unsignalled: a slot stays signalled until free resets it.
        auto item = std::make_shared<event_item>(id, neosmart::CreateEvent(true, false));
        m_handles[static_cast<std::size_t>(id)] = item->handle();
        m_mapEnt.emplace(id, item);
        m_entFree.push_back(std::move(item));
    }
}

void event_group::initEvents(int n)
{
    if (m_count < n)
        createHandles(n);
    for (int i = 0; i < n; ++i) {
        const auto item = getFree();
        if (!item)
            break;
        // The slot is taken but has no worker, so the next wait_any sees it at once, frees it and
        // emits entNext to launch work.
        item->set();
    }
}

std::shared_ptr<event_item> event_group::getFree()
{
    if (m_entFree.empty())
        return nullptr;
    auto item = std::move(m_entFree.front());
    m_entFree.pop_front();
    return item;
}

void event_group::free(int id)
{
    const auto it = m_mapEnt.find(id);
    if (it == m_mapEnt.end())
        return;
    const auto& item = it->second;
    // A second entry would let two workers take the same slot.
    if (std::find(m_entFree.begin(), m_entFree.end(), item) != m_entFree.end())
        return;
    item->reset();
    m_entFree.push_back(item);
}

bool event_group::all_free() const { return static_cast<std::size_t>(m_count) == m_entFree.size(); }

int event_group::waitFired(uint64_t milliseconds)
{
    int index = -1;
    // Waits for any one of the slots. The index it returns is the slot number, because m_handles
    // is laid out by number. Free slots were reset, so only taken slots can fire.
    if (neosmart::WaitForMultipleEvents(m_handles.data(), m_count, false, milliseconds, index) != 0)
        return -1;
    return index;
}

bool event_group::wait_any(uint64_t milliseconds)
{
    const int id = waitFired(milliseconds);
    if (id < 0)
        return false;
    free(id);
    entNext();
    return true;
}

void event_group::wait_all(uint64_t milliseconds)
{
    while (!all_free()) {
        const int id = waitFired(milliseconds);
        if (id >= 0)
            free(id);
    }
}
