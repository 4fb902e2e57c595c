#include "threading/pevents.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace neosmart {

namespace {

using Clock = std::chrono::steady_clock;

// Past this a deadline would overflow the clock's range; nobody means a finite wait that long.
constexpr uint64_t kLongestFiniteWait = 100ull * 366 * 24 * 3600 * 1000;

bool isInfinite(uint64_t milliseconds)
{
    return milliseconds == WAIT_INFINITE || milliseconds > kLongestFiniteWait;
}

}  // namespace

// One call of WaitForMultipleEvents. Its reference count is that of the shared_ptr: the waiting
// thread plus one per registration, so the record outlives whichever of them lets go last.
struct neosmart_wfmo_t_ {
    std::mutex Mutex;
    std::condition_variable CVariable;
    // The fields below are guarded by Mutex.
    union {
        int FiredEvent;  // wait-for-any: index of the event that satisfied it, -1 while none
        int EventsLeft;  // wait-for-all: events still to be signalled
    } Status;
    bool WaitAll = false;
    // False once satisfied or given up: registrations of such a waiter are expired.
    bool StillWaiting = true;

    bool satisfied() const { return WaitAll ? Status.EventsLeft == 0 : Status.FiredEvent != -1; }

    // Takes one signal of the event at `index`. Called with Mutex held.
    void credit(int index)
    {
        if (WaitAll)
            --Status.EventsLeft;
        else
            Status.FiredEvent = index;
        // Stops earlier registrations of a satisfied wait-for-any from taking more signals.
        if (satisfied())
            StillWaiting = false;
    }
};
typedef std::shared_ptr<neosmart_wfmo_t_> neosmart_wfmo_t;

struct neosmart_wfmo_info_t_ {
    neosmart_wfmo_t Waiter;
    int WaitIndex;  // position of the event in that wait's array
};

struct neosmart_event_t_ {
    std::condition_variable CVariable;  // single-event waiters sleep here
    std::mutex Mutex;
    bool AutoReset = false;
    bool State = false;
    std::deque<neosmart_wfmo_info_t_> RegisteredWaits;
};

namespace {

// Removes the registrations of waiters that no longer wait. A waiter busy right now is only
// tried, never waited for, and is looked at again next time. Called with the event's lock held.
void dropExpired(neosmart_event_t_& event)
{
    auto& waits = event.RegisteredWaits;
    for (auto it = waits.begin(); it != waits.end();) {
        std::unique_lock<std::mutex> lk(it->Waiter->Mutex, std::try_to_lock);
        const bool expired = lk.owns_lock() && !it->Waiter->StillWaiting;
        // Unlocked before the erase, which may free the waiter and its mutex with it.
        if (lk.owns_lock())
            lk.unlock();
        it = expired ? waits.erase(it) : std::next(it);
    }
}

// Waits for one event and consumes an automatic-reset signal. Called with the event's lock held.
int waitLocked(neosmart_event_t_& event, std::unique_lock<std::mutex>& lk, uint64_t milliseconds)
{
    if (!event.State) {
        const auto signalled = [&event] { return event.State; };
        if (milliseconds == 0)
            return ETIMEDOUT;
        if (isInfinite(milliseconds))
            event.CVariable.wait(lk, signalled);
        else if (!event.CVariable.wait_until(lk, Clock::now() + std::chrono::milliseconds(milliseconds), signalled))
            return ETIMEDOUT;
    }
    if (event.AutoReset)
        event.State = false;
    return 0;
}

}  // namespace

neosmart_event_t CreateEvent(bool manualReset, bool initialState)
{
    auto event = std::make_unique<neosmart_event_t_>();
    event->AutoReset = !manualReset;
    event->State = initialState;
    return event.release();
}

int DestroyEvent(neosmart_event_t event)
{
    if (!event)
        return EINVAL;
    // Registrations still in the queue only hold shared waiter records: they go with it.
    const std::unique_ptr<neosmart_event_t_> owner(event);
    return 0;
}

int SetEvent(neosmart_event_t event)
{
    if (!event)
        return EINVAL;
    std::lock_guard<std::mutex> lk(event->Mutex);
    event->State = true;
    auto& waits = event->RegisteredWaits;
    if (event->AutoReset) {
        // The oldest waiter that still waits takes the signal; expired ones are dropped on the way.
        while (!waits.empty()) {
            const neosmart_wfmo_info_t_ reg = std::move(waits.front());
            waits.pop_front();
            std::lock_guard<std::mutex> wl(reg.Waiter->Mutex);
            if (!reg.Waiter->StillWaiting)
                continue;
            event->State = false;
            reg.Waiter->credit(reg.WaitIndex);
            reg.Waiter->CVariable.notify_one();
            return 0;
        }
        event->CVariable.notify_one();
        return 0;
    }
    for (const auto& reg : waits) {
        std::lock_guard<std::mutex> wl(reg.Waiter->Mutex);
        if (reg.Waiter->StillWaiting) {
            reg.Waiter->credit(reg.WaitIndex);
            reg.Waiter->CVariable.notify_one();
        }
    }
    waits.clear();
    event->CVariable.notify_all();
    return 0;
}

int ResetEvent(neosmart_event_t event)
{
    if (!event)
        return EINVAL;
    std::lock_guard<std::mutex> lk(event->Mutex);
    event->State = false;
    return 0;
}

int WaitForEvent(neosmart_event_t event, uint64_t milliseconds)
{
    if (!event)
        return EINVAL;
    std::unique_lock<std::mutex> lk(event->Mutex, std::defer_lock);
    if (milliseconds == 0) {
        if (!lk.try_lock())
            return ETIMEDOUT;
    } else {
        lk.lock();
    }
    return waitLocked(*event, lk, milliseconds);
}

int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll, uint64_t milliseconds, int& waitIndex)
{
    waitIndex = -1;
    if (!events || count < 1)
        return EINVAL;
    for (int i = 0; i < count; ++i)
        if (!events[i])
            return EINVAL;
    const auto deadline =
        isInfinite(milliseconds) ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);

    const auto waiter = std::make_shared<neosmart_wfmo_t_>();
    waiter->WaitAll = waitAll;
    if (waitAll)
        waiter->Status.EventsLeft = count;
    else
        waiter->Status.FiredEvent = -1;

    // Locks are always taken event first, then waiter, and never two events at once, so this
    // scan and SetEvent cannot deadlock. Events already passed may credit the waiter meanwhile,
    // which is why each step looks at the waiter's state under its lock.
    for (int i = 0; i < count; ++i) {
        neosmart_event_t_& event = *events[i];
        std::unique_lock<std::mutex> el(event.Mutex);
        dropExpired(event);
        std::lock_guard<std::mutex> wl(waiter->Mutex);
        if (waiter->satisfied())
            break;
        if (waitLocked(event, el, 0) == 0) {
            waiter->credit(i);
            if (!waitAll)
                break;
        } else {
            event.RegisteredWaits.push_back({waiter, i});
        }
    }

    std::unique_lock<std::mutex> wl(waiter->Mutex);
    const auto satisfied = [&waiter] { return waiter->satisfied(); };
    int result = 0;
    if (!waiter->satisfied()) {
        if (milliseconds == 0)
            result = ETIMEDOUT;
        else if (isInfinite(milliseconds))
            waiter->CVariable.wait(wl, satisfied);
        else if (!waiter->CVariable.wait_until(wl, deadline, satisfied))
            result = ETIMEDOUT;
    }
    if (result == 0 && !waitAll)
        waitIndex = waiter->Status.FiredEvent;
    // Registrations left behind are now expired; the next walk of each event's queue drops them.
    waiter->StillWaiting = false;
    return result;
}

int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll, uint64_t milliseconds)
{
    int unused = -1;
    return WaitForMultipleEvents(events, count, waitAll, milliseconds, unused);
}

}  // namespace neosmart
