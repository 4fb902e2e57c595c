// Events with manual and automatic reset, waits on several events, the slot pool and the rate gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/timer_prc.h"
#include "threading/event_group.h"
#include "threading/event_item.h"
#include "threading/pevents.h"

using namespace neosmart;

namespace {

// Bound for waits that must succeed: reached only when a wake-up was lost.
constexpr uint64_t kLongWait = 10000;
// Bounds the test's own condition-variable waits; false from waitFor means the wait gave up.
constexpr auto kDeadline = std::chrono::seconds(10);

// The events of one test case, destroyed with it.
class EventSet {
public:
    EventSet(int n, bool manualReset)
    {
        // Every event starts unsignalled; the second argument is the initial state.
        for (int i = 0; i < n; ++i)
            m_events.push_back(CreateEvent(manualReset, false));
    }
    ~EventSet()
    {
        for (auto e : m_events)
            DestroyEvent(e);
    }
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    // No range check is made on the index.
    neosmart_event_t operator[](int i) const { return m_events[static_cast<std::size_t>(i)]; }
    neosmart_event_t* data() { return m_events.data(); }
    int size() const { return static_cast<int>(m_events.size()); }
    // Which events are signalled; testing consumes automatic-reset signals.
    std::vector<bool> takeStates() const
    {
        std::vector<bool> states;
        for (auto e : m_events)
            states.push_back(WaitForEvent(e, 0) == 0);
        return states;
    }

private:
    std::vector<neosmart_event_t> m_events;
};

// Waits with a deadline until pred() holds, looking again whenever notified.
template <class Pred>
bool waitFor(std::mutex& mt, std::condition_variable& cv, Pred pred)
{
    std::unique_lock<std::mutex> lk(mt);
    // Returns pred's value once it holds or the deadline passes.
    return cv.wait_for(lk, kDeadline, pred);
}

TEST(PEvents, WaitOnEventsAlreadySetOrNot)
{
    // signalled lists the indices set before the wait; result and index are what the wait must
    // give, and after lists the states read afterwards.
    struct Row {
        const char* name;
        bool manualReset;
        std::vector<int> signalled;
        bool waitAll;
        uint64_t ms;
        int result;
        int index;
        std::vector<bool> after;
    };
    // For example, in "any of 1 and 3, auto" the wait reports the lower index 1 and consumes only
    // that signal, so 3 is still set afterwards; every wait-all row expects index -1.
    const Row rows[] = {
        {"any of none, no wait", true, {}, false, 0, ETIMEDOUT, -1, {false, false, false, false}},
        {"any of none, short wait", false, {}, false, 20, ETIMEDOUT, -1, {false, false, false, false}},
        {"any of 1 and 3, manual", true, {1, 3}, false, 0, 0, 1, {false, true, false, true}},
        {"any of 1 and 3, auto: only 1 taken", false, {1, 3}, false, 0, 0, 1, {false, false, false, true}},
        {"any of the last", false, {3}, false, WAIT_INFINITE, 0, 3, {false, false, false, false}},
        {"all of all, manual", true, {0, 1, 2, 3}, true, 0, 0, -1, {true, true, true, true}},
        {"all of all, auto: all taken", false, {0, 1, 2, 3}, true, WAIT_INFINITE, 0, -1, {false, false, false, false}},
        {"all of 1 and 3, no wait", true, {1, 3}, true, 0, ETIMEDOUT, -1, {false, true, false, true}},
        {"all of 1 and 3, short wait", true, {1, 3}, true, 20, ETIMEDOUT, -1, {false, true, false, true}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EventSet events(4, r.manualReset);
        for (int i : r.signalled)
            ASSERT_EQ(SetEvent(events[i]), 0);
        // 99 shows that the call overwrites index, with -1 expected even on a timeout.
        int index = 99;
        EXPECT_EQ(WaitForMultipleEvents(events.data(), events.size(), r.waitAll, r.ms, index), r.result);
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(events.takeStates(), r.after);
    }
}

TEST(PEvents, ManualResetKeepsTheSignalAutomaticResetConsumesIt)
{
    struct Row {
        const char* name;
        bool manualReset;
        bool initialState;
        bool set;
        bool resetAfterSet;
        uint64_t firstWaitMs;
        int first;
        int second;  // a second test without waiting
    };
    // In "auto, set", the first wait takes the signal, so the second test without waiting times
    // out.
    const Row rows[] = {
        {"manual, set", true, false, true, false, 0, 0, 0},
        {"auto, set", false, false, true, false, 0, 0, ETIMEDOUT},
        {"manual, created signalled", true, true, false, false, WAIT_INFINITE, 0, 0},
        {"auto, created signalled", false, true, false, false, WAIT_INFINITE, 0, ETIMEDOUT},
        {"manual, set then reset", true, false, true, true, 0, ETIMEDOUT, ETIMEDOUT},
        {"auto, never set, short wait", false, false, false, false, 20, ETIMEDOUT, ETIMEDOUT},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const neosmart_event_t e = CreateEvent(r.manualReset, r.initialState);
        if (r.set) {
            EXPECT_EQ(SetEvent(e), 0);
        }
        if (r.resetAfterSet) {
            EXPECT_EQ(ResetEvent(e), 0);
        }
        EXPECT_EQ(WaitForEvent(e, r.firstWaitMs), r.first);
        EXPECT_EQ(WaitForEvent(e, 0), r.second);
        // DestroyEvent is expected to return 0 for every row.
        EXPECT_EQ(DestroyEvent(e), 0);
    }
}

TEST(PEvents, SetReleasesOneSleeperOrAll)
{
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "automatic reset");
        const int sleepers = 3;
        EventSet events(1, manualReset);
        std::mutex mt;
        std::condition_variable cv;
        int released = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < sleepers; ++i)
            threads.emplace_back([&] {
                const int r = WaitForEvent(events[0], kLongWait);
                std::lock_guard<std::mutex> lk(mt);
                released += r == 0 ? 1 : 0;
                cv.notify_all();
            });
        // The set may come before some threads sleep: a manual signal lets them through anyway,
        // and an automatic one stays until one thread takes it.
        ASSERT_EQ(SetEvent(events[0]), 0);
        if (manualReset) {
            EXPECT_TRUE(waitFor(mt, cv, [&] { return released == sleepers; }));
            EXPECT_EQ(events.takeStates(), std::vector<bool>{true});
        } else {
            EXPECT_TRUE(waitFor(mt, cv, [&] { return released >= 1; }));
            // The one released thread took the signal with it.
            EXPECT_EQ(events.takeStates(), std::vector<bool>{false});
            for (int more = 2; more <= sleepers; ++more) {
                // Each further set must release exactly one more sleeper, up to all three.
                ASSERT_EQ(SetEvent(events[0]), 0);
                EXPECT_TRUE(waitFor(mt, cv, [&] { return released >= more; }));
            }
        }
        // Joining first makes the unlocked read of released below race-free.
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(released, sleepers);
    }
}

TEST(PEvents, SetFromAnotherThreadWakesAMultipleWait)
{
    struct Row {
        const char* name;
        bool waitAll;
        bool manualReset;
        std::vector<int> toSet;
        int index;
        std::vector<bool> after;
    };
    // In "all, auto, out of order", events 2, 0 and 1 are set one by one; the wait-all must keep
    // the earlier automatic signals until the last arrives and then take all of them.
    const Row rows[] = {
        {"any, auto", false, false, {2}, 2, {false, false, false}},
        {"any, manual", false, true, {1}, 1, {false, true, false}},
        {"all, auto, out of order", true, false, {2, 0, 1}, -1, {false, false, false}},
        {"all, manual", true, true, {0, 1, 2}, -1, {true, true, true}},
    };
    // Repeated so that the setter comes both before and after the waiter has registered.
    const int rounds = 50;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (int round = 0; round < rounds; ++round) {
            EventSet events(3, r.manualReset);
            // The setter races the waiter's registration, which is why each row is repeated over
            // many rounds.
            std::thread setter([&] {
                for (int i : r.toSet)
                    SetEvent(events[i]);
            });
            int index = 99;
            const int result = WaitForMultipleEvents(events.data(), events.size(), r.waitAll, kLongWait, index);
            setter.join();
            ASSERT_EQ(result, 0);
            ASSERT_EQ(index, r.index);
            ASSERT_EQ(events.takeStates(), r.after);
        }
    }
}

TEST(PEvents, AWaitThatGaveUpLeavesLaterSignalsAlone)
{
    struct Row {
        const char* name;
        bool waitAll;
        uint64_t ms;
    };
    const Row rows[] = {
        {"any, no wait", false, 0},
        {"any, short wait", false, 5},
        {"all, no wait", true, 0},
        {"all, short wait", true, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EventSet events(2, false);
        // This overload takes no index argument.
        ASSERT_EQ(WaitForMultipleEvents(events.data(), events.size(), r.waitAll, r.ms), ETIMEDOUT);
        // The expired registration must not swallow the signal meant for the next waiter.
        ASSERT_EQ(SetEvent(events[0]), 0);
        EXPECT_EQ(WaitForEvent(events[0], 0), 0);
        ASSERT_EQ(SetEvent(events[1]), 0);
        int index = -1;
        // Only event 1 is set, so the any-wait must report index 1.
        EXPECT_EQ(WaitForMultipleEvents(events.data(), events.size(), false, 0, index), 0);
        EXPECT_EQ(index, 1);
    }
}

TEST(PEvents, NoSignalIsLostInAPingPong)
{
    // Two threads take turns through automatic-reset events; the receiver waits on a stop
    // event as well, so every turn goes through registration and hand-over.
    EventSet stopAndPing(2, false);
    EventSet pong(1, false);
    const int turns = 2000;
    std::atomic<int> received{0};
    std::atomic<int> failures{0};
    std::thread receiver([&] {
        for (;;) {
            int index = -1;
            // Index 0 is the stop event and index 1 is the ping.
            if (WaitForMultipleEvents(stopAndPing.data(), 2, false, kLongWait, index) != 0) {
                ++failures;
                return;
            }
            if (index == 0)
                return;
            ++received;
            SetEvent(pong[0]);
        }
    });
    // After a failure the loop stops, so one lost wake-up does not cost a long wait on every
    // remaining turn.
    for (int i = 0; i < turns && failures == 0; ++i) {
        SetEvent(stopAndPing[1]);
        if (WaitForEvent(pong[0], kLongWait) != 0)
            ++failures;
    }
    // The stop is set only after all turns, so the receiver ends through index 0.
    SetEvent(stopAndPing[0]);
    receiver.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(received, turns);
}

TEST(PEvents, RefusesMissingEvents)
{
    EventSet one(1, true);
    // The second entry is null, so the whole multiple wait must be refused.
    neosmart_event_t withNull[] = {one[0], nullptr};
    int index = 99;
    EXPECT_EQ(SetEvent(nullptr), EINVAL);
    EXPECT_EQ(ResetEvent(nullptr), EINVAL);
    EXPECT_EQ(WaitForEvent(nullptr, 0), EINVAL);
    EXPECT_EQ(DestroyEvent(nullptr), EINVAL);
    EXPECT_EQ(WaitForMultipleEvents(withNull, 2, false, 0, index), EINVAL);
    // A refused call still resets index to -1.
    EXPECT_EQ(index, -1);
    // A count of zero is refused even with a valid array.
    EXPECT_EQ(WaitForMultipleEvents(one.data(), 0, false, 0), EINVAL);
    EXPECT_EQ(WaitForMultipleEvents(nullptr, 1, true, 0), EINVAL);
}

// The slot numbers the free list hands out, taking every free slot.
std::vector<int> takeAll(event_group& group)
{
    std::vector<int> ids;
    // getFree gives null once no slot is free, which ends the loop.
    while (const auto item = group.getFree())
        ids.push_back(item->id());
    return ids;
}

TEST(EventGroup, PrimedSlotsAreFreedInOrderEachLaunchingOnce)
{
    event_group group;
    std::vector<std::shared_ptr<event_item>> held;
    // The handler runs on each launch and takes the slot at the head of the free list.
    group.entNext.connect([&] { held.push_back(group.getFree()); });
    // Priming 3 slots signals slots 0 to 2, leaving 3 and 4 of the pool's 5 free.
    group.initEvents(3);
    EXPECT_FALSE(group.all_free());
    // Slots 3 and 4 were left free; take them so each freed slot shows at the head of the list.
    EXPECT_EQ(takeAll(group), (std::vector<int>{3, 4}));

    for (int expected = 0; expected < 3; ++expected) {
        SCOPED_TRACE(expected);
        // Each wait_any(0) is expected to find the lowest signalled slot, free it and launch once,
        // so the handler takes that slot back with ids 0, 1 and 2 in order.
        ASSERT_TRUE(group.wait_any(0));
        ASSERT_EQ(held.size(), static_cast<std::size_t>(expected + 1));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->id(), expected);
    }
    // Nothing is signalled any more: a time-out changes nothing and launches nothing.
    EXPECT_FALSE(group.wait_any(0));
    EXPECT_EQ(held.size(), 3u);

    // Freeing all ids 0 to 4, including the held ones, must leave the pool entirely free.
    for (int id = 0; id < 5; ++id)
        group.free(id);
    EXPECT_TRUE(group.all_free());
}

TEST(EventGroup, InitEventsGrowsThePool)
{
    event_group group;
    int launches = 0;
    group.entNext.connect([&] { ++launches; });
    // Asking for 8 slots exceeds the pool's 5, so it grows, and all 8 primed slots are taken,
    // leaving none free.
    group.initEvents(8);
    EXPECT_EQ(group.getFree(), nullptr);
    // Each call handles one signalled slot until none remain.
    while (group.wait_any(0)) {
    }
    EXPECT_EQ(launches, 8);
    EXPECT_TRUE(group.all_free());
    // After growing, the free list hands out ids 0 to 7 in order.
    EXPECT_EQ(takeAll(group), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(EventGroup, InitEventsTakesOnlyTheFreeSlots)
{
    event_group group;
    const auto kept = group.getFree();
    const auto alsoKept = group.getFree();
    // Slots 0 and 1 are held, so only 2, 3 and 4 get primed.
    group.initEvents(5);  // 3 free of 5: no growth, no crash
    EXPECT_EQ(group.getFree(), nullptr);
    int launches = 0;
    // Connected after initEvents, so only the launches caused by wait_any are counted.
    group.entNext.connect([&] { ++launches; });
    while (group.wait_any(0)) {
    }
    EXPECT_EQ(launches, 3);
    EXPECT_FALSE(group.all_free());
    // The held slots 0 and 1 are not on the free list.
    EXPECT_EQ(takeAll(group), (std::vector<int>{2, 3, 4}));
}

TEST(EventGroup, FreeIgnoresUnknownAndAlreadyFreeSlots)
{
    struct Row {
        const char* name;
        int id;
    };
    // A fresh pool has ids 0 to 4: -1, 5 and 99 are out of range, and 0 is already free.
    const Row rows[] = {{"negative", -1}, {"just past the end", 5}, {"far off", 99}, {"already free", 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        event_group group;
        group.free(r.id);
        EXPECT_TRUE(group.all_free());
        // The free list keeps its original order.
        EXPECT_EQ(takeAll(group), (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

TEST(EventGroup, FreeingASlotClearsItsSignal)
{
    event_group group;
    const auto slot = group.getFree();
    // The slot is signalled and then freed; a later wait_any must find nothing.
    slot->set();
    group.free(slot->id());
    EXPECT_TRUE(group.all_free());
    EXPECT_FALSE(group.wait_any(0));
}

TEST(EventGroup, WaitAllFreesEverySlotWithoutLaunching)
{
    struct Row {
        const char* name;
        int primed;   // slots signalled by initEvents
        int workers;  // slots handed to threads that signal them
        uint64_t ms;
    };
    const Row rows[] = {
        {"all free already", 0, 0, WAIT_INFINITE},
        {"primed slots", 3, 0, WAIT_INFINITE},
        {"running workers", 0, 4, WAIT_INFINITE},
        {"running workers, each wait timing out at once", 1, 3, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        event_group group;
        int launches = 0;
        group.entNext.connect([&] { ++launches; });
        group.initEvents(r.primed);
        std::vector<std::thread> threads;
        for (int i = 0; i < r.workers; ++i)
            threads.emplace_back([slot = group.getFree()] { slot->set(); });
        // wait_all is expected to return only with every slot free and without firing entNext,
        // including in the row where each single wait times out at once.
        group.wait_all(r.ms);
        for (auto& t : threads)
            t.join();
        EXPECT_TRUE(group.all_free());
        EXPECT_EQ(launches, 0);
    }
}

// Work handed out by the launcher. The first jobs hold on until `parallel` of them run at once,
// so a correct pool reaches exactly that many, and a pool that lets more through shows it.
struct PoolRun {
    PoolRun(int total, int parallel) : total(total), parallel(parallel) {}

    const int total;
    const int parallel;
    std::mutex mt;
    std::condition_variable cv;
    int running = 0;
    int maxRunning = 0;
    int finished = 0;
    // Set when the deadline passes before the expected peak is reached.
    bool stuck = false;

    void work()
    {
        std::unique_lock<std::mutex> lk(mt);
        // The increment and the peak update happen together under the lock.
        maxRunning = std::max(maxRunning, ++running);
        cv.notify_all();
        // Jobs hold until the peak reaches min(parallel, total); with parallel 3 and total 12, the
        // first 3 jobs wait for each other, and later jobs pass straight through once the peak is
        // 3.
        if (!cv.wait_for(lk, kDeadline, [&] { return maxRunning >= std::min(parallel, total); }))
            stuck = true;
        --running;
        ++finished;
    }
};

TEST(EventGroup, PoolRunsAtMostNWorkersAtOnce)
{
    for (const int parallel : {1, 3, 5}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        PoolRun run(12, parallel);
        event_group group;
        std::vector<std::thread> workers;
        int next = 0;
        int launches = 0;
        bool slotMissing = false;
        // entNext fires once per primed slot and once per finished job, and does nothing more
        // after all jobs are handed out.
        group.entNext.connect([&] {
            ++launches;
            if (next == run.total)
                return;
            const auto slot = group.getFree();
            if (!slot) {
                slotMissing = true;
                return;
            }
            ++next;
            workers.emplace_back([&run, slot] {
                run.work();
                slot->set();
            });
        });
        // The primed slots start the first parallel jobs; after that, each finished job's slot is
        // freed by wait_any and launches the next job.
        group.initEvents(parallel);
        // WAIT_INFINITE relies on each running worker eventually setting its slot.
        while (!group.all_free())
            group.wait_any(WAIT_INFINITE);
        for (auto& t : workers)
            t.join();

        EXPECT_FALSE(slotMissing);
        EXPECT_FALSE(run.stuck);
        EXPECT_EQ(run.finished, run.total);
        EXPECT_EQ(run.maxRunning, parallel);
        // With parallel 3: 3 primed launches start jobs, and each of the 12 finished jobs launches
        // once, 9 of them starting a job and 3 finding nothing left, for 15 = 12 + 3.
        EXPECT_EQ(launches, run.total + parallel);
    }
}

TEST(TimerPrc, GatesOnTheIntervalSinceTheReferenceTime)
{
    struct Row {
        const char* name;
        int64_t shiftMs;  // of the reference time against now
        uint64_t v;
        bool expected;
    };
    // A reference 60000 ms ahead of now, as after setting the clock back, is expected to pass.
    const Row rows[] = {
        {"zero always passes", 0, 0, true},
        {"just updated", 0, 1000, false},
        {"a tenth of a second ago", -100, 1000, false},
        {"a second ago", -1000, 1000, true},
        {"clock set back", 60000, 1000, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Nivora::System::timer_prc timer;
        // A fresh timer passes with an interval of 0.
        EXPECT_TRUE(timer.time_out(0));
        timer.update();
        // The shift goes through int64_t so that negative shifts move the reference back.
        timer.timePrev = static_cast<uint64_t>(static_cast<int64_t>(timer.timePrev) + r.shiftMs);
        // The test reads timeCur as the elapsed interval that time_out computed.
        EXPECT_EQ(timer.time_out(r.v), r.expected) << "interval " << timer.timeCur;
        // Only when the reference lies in the past must the interval be at least the shift, e.g.
        // at least 1000 for -1000.
        if (r.shiftMs <= 0) {
            EXPECT_GE(timer.timeCur, static_cast<uint64_t>(-r.shiftMs));
        }
    }
}

TEST(TimerPrc, TicksAreWallClockMilliseconds)
{
    // time() may read a coarser clock a tick behind: a couple of seconds of slack still tells
    // milliseconds since the epoch from any other unit or origin.
    const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
    const int64_t tick = Nivora::System::timer_prc::GetTickCount();
    // The tick must lie within 2 s on either side of time() in milliseconds.
    EXPECT_GT(tick, (seconds - 2) * 1000);
    EXPECT_LT(tick, (seconds + 2) * 1000);
}

}  // namespace
