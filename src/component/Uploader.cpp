#include "component/Uploader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include <boost/filesystem.hpp>
#include <boost/signals2/connection.hpp>
#include <json/value.h>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/BlockWriter.h"
#include "component/ErrorText.h"
#include "component/FolderClaims.h"
#include "component/SpeederRun.h"
#include "component/TaskEvents.h"
#include "component/TaskLog.h"
#include "component/UperSpeeder.h"
#include "component/ResumeRule.h"
#include "component/proc_writer.h"
#include "component/WorkerThreads.h"
#include "io/MapFile.h"
#include "md5/CryptoCalculator.h"
#include "model/FileData.h"
#include "utils/AgentLog.h"

Uploader::Uploader()
    : m_stoped(std::make_shared<std::atomic<bool>>(false)), m_stopManual(std::make_shared<std::atomic<bool>>(false))
{
    data.speeder = std::make_shared<UperSpeeder>();
}

Uploader::~Uploader() { clearWork(); }

bool Uploader::checkLenLoc()
{
    if (m_file && m_file->m_lenLoc > 0)
        return true;
    post_error(5, std::string());
    return false;
}

const AppConfig& Uploader::cfg() const
{
    static const AppConfig defaults;
    return m_cfg ? *m_cfg : defaults;
}

bool Uploader::safeCheck()
{
    if (!checkLenLoc())
        return false;
    if (m_nat.expired())
        return false;  // the page has gone: nobody to work for
    const int64_t limit = cfg().getSizeCustom();
    if (limit > 0 && m_file->m_isFile && m_file->m_lenLoc > limit) {
        post_error(4, std::string());
        return false;
    }
    return true;
}

void Uploader::check()
{
    // Every early end removes the registration, or the id would stay blocked for later commands.
    if (!safeCheck()) {
        freeSelf();
        return;
    }
    if (cfg().fileSizeMax(m_file->m_lenLoc)) {
        post_error(4, std::string());
        freeSelf();
        return;
    }
    if (m_working)
        return;
    // A stop that came in before the run still counts.
    if (!m_stopManual->load())
        m_stoped->store(false);
    boost::system::error_code ec;
    if (!boost::filesystem::exists(m_file->m_pathLoc, ec)) {
        md5_error(2);
        freeSelf();
        m_working = false;
        return;
    }
    m_working = true;
    startWorker(&Uploader::check_thread);
}

void Uploader::startWorker(void (Uploader::*run)())
{
    startWorker([this, run] { (this->*run)(); });
}

void Uploader::startWorker(std::function<void()> run)
{
    auto self = shared_from_this();
    std::lock_guard<std::mutex> lock(m_worker_mt);
    if (data.worker && data.worker->joinable())
        data.worker->detach();
    data.worker = std::make_shared<std::thread>([self, run = std::move(run)]() mutable {
        WorkerThreads::Guard running;
        auto task = std::move(self);  // released before the guard counts this thread out
        run();
        run = nullptr;
    });
}

void Uploader::check_thread()
{
    // As for uploads, the final event follows the unregistration.
    std::function<void()> report;
    m_runStart = TaskLog::Clock::now();
    TaskLog::hashStarted(m_file->m_pathLoc, m_file->m_lenLoc);
    try {
        uint16_t code = 5;
        CryptoCalculator::Result result = CryptoCalculator::Result::Empty;
        std::string digest;
        if (m_file->m_lenLoc >= 1) {
            const std::string type = cfg().getCrypto();
            CryptoCalculator calc;
            calc.entComplete.connect([&digest](const std::string& d) { digest = d; });
            calc.entProcess.connect([this](int percent, int, int64_t) { md5_process(percent); });
            calc.setStoped(m_stoped);
            calc.calc(m_file->m_pathLoc, type);
            result = calc.result();
        }
        switch (result) {
        case CryptoCalculator::Result::Complete:
            report = [this, digest] { md5_complete(digest); };
            break;
        case CryptoCalculator::Result::Stopped:
            break;
        case CryptoCalculator::Result::Empty:
            code = 5;
            break;
        // The file vanished or became unreadable after the run began.
        case CryptoCalculator::Result::Missing:
        case CryptoCalculator::Result::ReadFailed:
            code = 2;
            break;
        default:
            code = 0;
            break;
        }
        if (!report && result != CryptoCalculator::Result::Stopped && !stoped())
            report = [this, code] { md5_error(code); };
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("Uploader", "Hashing %1 failed: %2")
                               .arg(QString::fromStdString(m_file->m_pathLoc), QString::fromStdString(e.what())));
        if (!stoped())
            report = [this] { md5_error(0); };
    }
    m_working = false;
    // One final event per run: a finished digest is reported even when a stop came after it.
    if (!report && stoped() && m_stopTip)
        report = [this] { post_stoped(); };
    clearWork();
    freeSelf();
    if (report)
        report();
}

void Uploader::post()
{
    if (!m_stopManual->load())
        m_stoped->store(false);
    startWorker(&Uploader::post_thread);
}

void Uploader::post_thread()
{
    // The final event goes out once the task has unregistered (and the progress file is saved
    // or deleted), so a page that posts again at once is not turned away as a duplicate.
    std::function<void()> report;
    try {
        if (!safeCheck()) {
            clearWork();
            freeSelf();
            return;
        }
        if (m_working.exchange(true))
            return;
        // One upload of an id in the whole agent: a page that reloads and resumes at once meets
        // its old session's task still ending, and waits for it (FolderClaims keeps page ids of
        // files and folders alike); a live task of another page keeps it.
        if (!m_claim) {
            m_claim = FolderClaims::claim(m_file->m_id);
            if (!m_claim) {
                m_working = false;
                clearWork();
                freeSelf();
                post_error(2, "this file is already being uploaded by another page; this request was refused");
                return;
            }
        }
        errors = false;
        m_runStart = TaskLog::Clock::now();
        m_runFrom = 0;
        uint16_t refused = 0;
        switch (postBlocks(refused)) {
        case RunEnd::Complete:
            endProgress();
            report = [this] { post_complete(); };
            break;
        case RunEnd::Short:
            saveProgress();
            report = [this] { reportShort(); };
            break;
        case RunEnd::Refused:
            report = [this, refused] { post_error(refused, std::string()); };
            break;
        }
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("Uploader", "Uploading %1 failed: %2")
                               .arg(QString::fromStdString(m_file ? m_file->m_pathLoc : std::string()),
                                    QString::fromStdString(e.what())));
    }
    m_working = false;
    clearWork();
    freeSelf();
    if (report)
        report();
}

Uploader::SendEnd Uploader::sendFile(bool unstampedCounts, uint16_t openFailCode, uint16_t& refused,
                                     const std::function<std::unique_ptr<BlockWriter>()>& makeWriter,
                                     const std::function<void(const ResumePlan&, int64_t)>& onPlan)
{
    // At most twice: a file that changed while its blocks were read is sent again from its first
    // block once, in the state it then has.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Stamps only: no identifier to draw.
        FileData now{std::string()};
        now.m_pathLoc = m_file->m_pathLoc;
        if (!now.stampFile()) {
            refused = openFailCode;
            return SendEnd::Refused;
        }
        ResumeFacts facts;
        facts.lenNow = now.m_lenStamp;
        facts.timeNow = now.m_timeStamp;
        facts.lenStamp = m_file->m_lenStamp;
        facts.timeStamp = m_file->m_timeStamp;
        facts.lenRecord = m_file->m_lenLoc;
        facts.lenSvr = m_file->getLenSvr();
        facts.blockSize = m_file->m_blockSize;
        facts.unstampedCounts = unstampedCounts;
        ResumePlan plan = ResumeRule::plan(facts);
        if (attempt > 0) {
            // What the server holds mixes states of the file: none of it counts.
            plan.first = 0;
            plan.lenSvr = 0;
            plan.complete = false;
            plan.startOver = true;
        }
        if (plan.tooMany) {
            refused = 4;  // more blocks than the protocol can number: too large for this block size
            return SendEnd::Refused;
        }
        const int64_t before = m_file->getLenSvr();
        // From here on the record describes the file as it is now: the blocks of this run
        // belong to this state.
        m_file->m_lenLoc = now.m_lenStamp;
        m_file->m_lenSvr = plan.lenSvr;  // before the stamps: see FileData::m_lenStamp
        m_file->m_lenStamp = now.m_lenStamp.load();
        m_file->m_timeStamp = now.m_timeStamp.load();
        m_file->m_blockCount = static_cast<int32_t>(plan.count);
        onPlan(plan, before);
        if (plan.complete)
            return SendEnd::Complete;

        Nivora::IO::MapFile mf;
        bool opened = false;
        try {
            opened = mf.Open(m_file->m_pathLoc);
        } catch (const std::exception&) {
            opened = false;  // a directory, or a path whose size cannot be read
        }
        if (!opened) {
            refused = openFailCode;
            return SendEnd::Refused;
        }
        const auto writer = makeWriter();
        const bool stored =
            writer->postRun(mf, static_cast<int32_t>(plan.count), static_cast<int32_t>(plan.first));
        mf.Close();
        if (!stored)
            return SendEnd::Short;

        FileData after{std::string()};
        after.m_pathLoc = m_file->m_pathLoc;
        if (after.stampFile() && after.m_lenStamp == now.m_lenStamp && after.m_timeStamp == now.m_timeStamp)
            return SendEnd::Complete;
    }
    return SendEnd::KeptChanging;
}

std::string Uploader::keptChangingText() const
{
    return "the file kept changing while it was uploaded (sent twice from its start): " + m_file->m_pathLoc;
}

Uploader::RunEnd Uploader::postBlocks(uint16_t& refused)
{
    if (m_file->m_pathCfg.empty())
        m_file->placeCfg();

    // The record's block size decides the whole geometry: a progress file made with another
    // size than the page configures now keeps its own, so offsets match what the server holds.
    if (m_file->m_blockSize <= 0)
        m_file->m_blockSize = cfg().getRangeSize();

    UperSpeeder& sp = *data.speeder;
    {
        std::lock_guard<std::mutex> lock(m_save_mt);
        m_saveFailed = false;
        m_runOver = false;
    }
    // The tick runs on the accountant's thread, which may outlast this run by a slow save: it
    // holds what it writes into (the save timer) itself, and the task only while it runs.
    const auto saver = std::make_shared<proc_writer>();
    saver->setCfg(m_cfg);
    const std::weak_ptr<Uploader> weak = shared_from_this();
    saver->ent.connect([weak] {
        if (const auto self = weak.lock())
            self->saveProgress();
    });
    // Progress is saved during the run too, so a killed agent re-sends at most one interval.
    const boost::signals2::scoped_connection tick = sp.entTick.connect([weak, saver] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->post_process();
        saver->run();
    });

    const auto makeWriter = [this, &sp] {
        auto writer = std::make_unique<BlockWriter>();
        writer->m_file = m_file;
        writer->m_cfg = m_cfg;
        writer->m_fields = &m_file->m_fields;
        writer->m_stoped = m_stoped;
        writer->entError.connect([this](uint16_t code, const std::string& msg) {
            errCode = code;
            errMsg = msg;
            errors = true;
        });
        writer->entProcess.connect(
            [&sp](uint64_t, uint64_t, uint64_t share) { sp.update(static_cast<int64_t>(share)); });
        return writer;
    };
    bool first = true;
    const auto onPlan = [this, &sp, &first](const ResumePlan& plan, int64_t before) {
        if (plan.startOver && before > 0)
            TaskLog::startsOver(m_file->m_pathLoc);
        sp.setLenLoc(m_file->m_lenLoc).setLenSvr(m_file->getLenSvr());
        if (first)
            TaskLog::uploadStarted(m_file->m_pathLoc, m_file->m_lenLoc, m_file->getLenSvr());
        first = false;
        m_runFrom = m_file->getLenSvr();
    };

    SendEnd end;
    {
        SpeederRun running(sp);
        end = sendFile(true, 2, refused, makeWriter, onPlan);
    }
    switch (end) {
    case SendEnd::Complete:
        return RunEnd::Complete;
    case SendEnd::Refused:
        return RunEnd::Refused;
    case SendEnd::KeptChanging:
        errCode = 2;
        errMsg = keptChangingText();
        errors = true;
        return RunEnd::Short;
    case SendEnd::Short:
        break;
    }
    return RunEnd::Short;
}

void Uploader::saveProgress()
{
    std::lock_guard<std::mutex> lock(m_save_mt);
    if (m_runOver)
        return;  // complete: the progress file is gone for good
    std::string error;
    try {
        if (m_file->saveCfg(error))
            return;
    } catch (const std::exception& e) {
        error = e.what();  // the file itself is gone: there is nothing left to resume
    }
    // Once per run: a read-only folder or a full disk would say the same every interval.
    if (!m_saveFailed)
        TaskLog::saveFailed(m_file->m_pathLoc, error);
    m_saveFailed = true;
}

void Uploader::endProgress()
{
    std::lock_guard<std::mutex> lock(m_save_mt);
    m_runOver = true;
    m_file->delCfg();
}

void Uploader::reportShort()
{
    if (!m_stopTip)
        return;
    if (m_stopManual->load())
        post_stoped();
    else if (errors)
        post_error(static_cast<uint16_t>(errCode.load()), errMsg);
    else if (stoped())
        post_stoped();
}

void Uploader::stop(bool tip)
{
    // The tip goes first: a worker that sees the flags must also see the tip that came with them.
    m_stopTip = tip;
    m_stopManual->store(true);
    m_stoped->store(true);
    clearWork();
}

void Uploader::clearWork()
{
    std::shared_ptr<std::thread> worker;
    {
        std::lock_guard<std::mutex> lock(m_worker_mt);
        worker = std::move(data.worker);
    }
    if (worker && worker->joinable())
        worker->detach();
}

void Uploader::freeSelf()
{
    // The slot is the agent's, not the page's: it goes back even when the page has closed.
    if (m_slot && m_slot->home)
        m_slot->home->leave(m_slot);
    m_claim.reset();
    if (!m_file)
        return;
    if (const auto nat = m_nat.lock())
        nat->tasks().freeFile(m_file->m_id, this);
}

void Uploader::send(Json::Value& v)
{
    if (const auto nat = m_nat.lock())
        nat->sendJson(v);
}

void Uploader::post_error(uint16_t code, const std::string& msg)
{
    if (m_stopManual->load())
        return;
    data.speeder->setLenSvr(m_file ? m_file->getLenSvr() : 0);
    Json::Value v = TaskEvents::postError(m_file ? m_file->m_id : std::string(), code, ErrorText::orDefault(code, msg));
    TaskLog::uploadFailed(m_file ? m_file->m_pathLoc : std::string(), code, v["msg"].asString());
    send(v);
}

void Uploader::post_complete()
{
    Json::Value v = TaskEvents::postComplete(m_file->m_id);
    TaskLog::uploadFinished(m_file->m_pathLoc, m_file->m_lenLoc - m_runFrom, m_runStart);
    send(v);
}

void Uploader::post_process()
{
    if (stoped())
        return;
    Json::Value v = TaskEvents::postProcess(m_file->m_id, TaskEvents::progressOf(*data.speeder, m_file->getLenSvr()));
    send(v);
}

void Uploader::post_stoped()
{
    Json::Value v = TaskEvents::postStoped(m_file ? m_file->m_id : std::string());
    TaskLog::uploadStopped(m_file ? m_file->m_pathLoc : std::string());
    send(v);
}

void Uploader::md5_process(int percent)
{
    if (stoped())
        return;
    Json::Value v = TaskEvents::md5Process(m_file->m_id, std::to_string(percent) + "%");
    send(v);
}

void Uploader::md5_error(uint16_t code)
{
    Json::Value v = TaskEvents::md5Error(m_file->m_id, code);
    TaskLog::hashFailed(m_file->m_pathLoc, code);
    send(v);
}

void Uploader::md5_complete(const std::string& digest)
{
    Json::Value v = TaskEvents::md5Complete(m_file->m_id, digest);
    TaskLog::hashFinished(m_file->m_pathLoc, m_file->m_lenLoc, m_runStart);
    send(v);
}
