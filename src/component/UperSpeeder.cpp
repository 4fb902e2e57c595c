#include "component/UperSpeeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <QCoreApplication>
#include <limits>

#include "component/WorkerThreads.h"
#include "network/http/SpeedCalculater.h"
#include "system/DateTime.h"
#include "utils/UnitConvert.h"
#include "utils/AgentLog.h"

using Nivora::System::DateTime;

// Everything the timer thread touches; it holds its own reference.
struct UperSpeeder::Core {
    boost::signals2::signal<void()> entTick;
    std::atomic<int64_t> m_lenLoc{0};
    std::atomic<int64_t> m_lenSvr{0};
    std::atomic<int64_t> m_speed{0};
    SpeedCalculater m_speeder;
    std::atomic<uint64_t> m_timePrev{0};
};

// The stop flag of one timer thread, with a wake-up so the thread's sleep ends at once, and the
// thread's own "finished" mark so stop() can wait for it with a time limit.
struct UperSpeeder::StopFlag {
    std::atomic<bool> stoped{false};
    bool finished = false;  // guarded by mt
    std::mutex mt;
    std::condition_variable cv;

    void set()
    {
        {
            std::lock_guard<std::mutex> lock(mt);
            stoped = true;
        }
        cv.notify_all();
    }
    // Sleeps up to ms unless the flag is set; returns the flag.
    bool sleepFor(int ms)
    {
        std::unique_lock<std::mutex> lock(mt);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stoped.load(); });
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mt);
            finished = true;
        }
        cv.notify_all();
    }
    bool waitFinished(int ms)
    {
        std::unique_lock<std::mutex> lock(mt);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished; });
    }
};

UperSpeeder::UperSpeeder() : m_core(std::make_shared<Core>()), entTick(m_core->entTick) {}

UperSpeeder::~UperSpeeder()
{
    stop();
    // A tick that outran stop's wait must not call back into an owner that is going away.
    m_core->entTick.disconnect_all_slots();
}

UperSpeeder& UperSpeeder::setLenLoc(int64_t len)
{
    m_core->m_lenLoc = len;
    return *this;
}

UperSpeeder& UperSpeeder::setLenSvr(int64_t len)
{
    m_core->m_lenSvr = len;
    m_core->m_speeder.all(len, 0);
    m_core->m_speed = 0;
    return *this;
}

void UperSpeeder::update(int64_t v)
{
    const int64_t now = m_core->m_lenSvr.fetch_add(v) + v;
    m_core->m_speed = m_core->m_speeder.Calculate(now);
}

int64_t UperSpeeder::lenSvr() const
{
    return m_core->m_lenSvr;
}

std::string UperSpeeder::percent() const
{
    return percentText(m_core->m_lenLoc, m_core->m_lenSvr);
}

std::string UperSpeeder::speed() const
{
    return speedText(m_core->m_speed);
}

std::string UperSpeeder::time() const
{
    return timeText(m_core->m_lenLoc, m_core->m_lenSvr, m_core->m_speed);
}

std::string UperSpeeder::lenSend() const
{
    return lenSendText(m_core->m_lenSvr);
}

std::string UperSpeeder::percentText(int64_t lenLoc, int64_t lenSvr)
{
    if (lenSvr == 0)
        return "0%";
    if (lenLoc == lenSvr)
        return "100%";
    return UnitConvert::toRational(static_cast<double>(lenSvr), static_cast<double>(lenLoc));
}

std::string UperSpeeder::speedText(int64_t speed)
{
    return UnitConvert::toUnit(speed) + "/s";
}

std::string UperSpeeder::timeText(int64_t lenLoc, int64_t lenSvr, int64_t speed)
{
    if (lenLoc == 0 || lenSvr == 0 || speed <= 0)
        return "00:00:00";
    const int64_t lenRem = lenLoc - lenSvr;
    if (lenRem == 0)
        return "00:00:00";
    // At least one second while anything moves; clipped so a crawl cannot overflow.
    const double secs = static_cast<double>(std::max(lenRem, speed)) / static_cast<double>(speed);
    const double cap = static_cast<double>(std::numeric_limits<int32_t>::max());
    return UnitConvert::toTime(static_cast<int64_t>(std::min(secs, cap)));
}

std::string UperSpeeder::lenSendText(int64_t lenSvr)
{
    return lenSvr < 1 ? "0bytes" : UnitConvert::toUnit(lenSvr);
}

void UperSpeeder::delay()
{
    m_core->m_timePrev = DateTime::getTickCount();
}

void UperSpeeder::start()
{
    std::lock_guard<std::mutex> lock(m_ctl_mt);
    // An earlier timer that was not stopped ends at its next flag test; it holds its own state.
    if (m_stoped)
        m_stoped->set();
    if (m_worker.joinable())
        m_worker.detach();
    m_stoped = std::make_shared<StopFlag>();
    m_worker = boost::thread(&UperSpeeder::threadTimer, m_core, m_stoped);
}

void UperSpeeder::stop()
{
    boost::thread worker;
    std::shared_ptr<StopFlag> flag;
    {
        std::lock_guard<std::mutex> lock(m_ctl_mt);
        if (m_stoped)
            m_stoped->set();
        if (!m_worker.joinable())
            return;
        m_worker.interrupt();
        worker = std::move(m_worker);
        flag = m_stoped;
    }
    // From a tick handler the thread is our own caller: it leaves its loop once the handler returns.
    if (worker.get_id() == boost::this_thread::get_id()) {
        worker.detach();
        return;
    }
    // The thread's sleep ends at once; only a handler still running can hold it up.
    if (flag->waitFinished(1000))
        worker.join();
    else
        worker.detach();
}

void UperSpeeder::threadTimer(std::shared_ptr<Core> p, std::shared_ptr<StopFlag> stoped)
{
    WorkerThreads::Guard running;
    struct Finish {
        StopFlag& f;
        ~Finish() { f.finish(); }
    } finish{*stoped};
    try {
        while (!stoped->stoped) {
            boost::this_thread::interruption_point();
            const uint64_t now = DateTime::getTickCount();
            const uint64_t prev = p->m_timePrev;  // delay() may move it past now meanwhile
            if (now > prev && now - prev > 999) {
                p->m_speed = p->m_speeder.Calculate(p->m_lenSvr);
                p->m_timePrev = DateTime::getTickCount();
                boost::this_thread::interruption_point();
                try {
                    p->entTick();
                } catch (const std::exception& e) {
                    // One failed report must not end the ticking of the upload.
                    agentLog().warning(QCoreApplication::translate("UperSpeeder", "A progress report failed: %1").arg(QString::fromStdString(e.what())));
                }
                if (stoped->stoped)
                    break;
            }
            if (stoped->sleepFor(1000))
                break;
        }
    } catch (const boost::thread_interrupted&) {
        // stop() asked us to end.
    } catch (...) {
        agentLog().warning(QCoreApplication::translate("UperSpeeder", "The progress timer ended on an unknown error"));
    }
}
