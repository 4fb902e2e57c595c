// The folder task's upload phase: parallel upload workers over the pending files, pages of
// ten rows, progress and completions saved every save interval and at the end.
#include <algorithm>
#include <exception>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/signals2/connection.hpp>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/FdUploader.h"
#include "component/AgentStop.h"
#include "component/SharedBudget.h"
#include "component/SpeederRun.h"
#include "component/UperSpeeder.h"
#include "database/DbCon.h"
#include "database/DbMaker.h"
#include "component/TaskLog.h"
#include "component/TaskThreads.h"
#include "database/DbDamaged.h"
#include "model/FolderData.h"
#include "threading/event_group.h"
#include "threading/event_item.h"

namespace {

constexpr uint64_t kForever = static_cast<uint64_t>(-1);
// How often the upload loop looks at the stop flag while no worker ends.
constexpr uint64_t kStopPollMs = 200;

// Marks the phase's connection as closed, under the saves' lock, on every way out.
class DbOpenFlag {
public:
    DbOpenFlag(bool& flag, std::mutex& mt) : m_flag(flag), m_mt(mt) {}
    ~DbOpenFlag()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_flag = false;
    }
    DbOpenFlag(const DbOpenFlag&) = delete;
    DbOpenFlag& operator=(const DbOpenFlag&) = delete;

private:
    bool& m_flag;
    std::mutex& m_mt;
};

// A running file's state for a save. The stamps are read before the resume point, the reverse
// of the order the worker writes them in, so a save never pairs the stamps of a file's new
// state with what the server held of its old one.
FileProgress progressOf(int32_t rowId, const FileData& file)
{
    FileProgress p;
    p.id = rowId;
    p.lenFile = file.m_lenStamp.load();
    p.timeFile = file.m_timeStamp.load();
    p.lenSvr = file.getLenSvr();
    p.fields = file.fieldsToStr();
    return p;
}

}  // namespace

void FdUploader::post()
{
    m_runStart = TaskLog::Clock::now();
    TaskLog::folderUploadStarted(m_folder->m_pathLoc);
    startWorker([this] { post_thread_fd(); });
}

void FdUploader::post_thread_fd()
{
    if (m_working.exchange(true))
        return;
    // A stop that came in before this thread started still counts.
    if (!m_stopManual->load())
        m_stoped->store(false);
    errors = false;
    errCode = 0;
    {
        std::lock_guard<std::mutex> lock(m_err_mt);
        errMsg.clear();
        fileErr.reset();
    }
    boost::system::error_code ec;
    if (!databaseExists()) {
        // Nothing listed is not everything uploaded.
        std::lock_guard<std::mutex> lock(m_err_mt);
        errMsg = "the folder " + m_folder->m_pathLoc + " has no database: it must be scanned first (\"scan_folder\")";
    }
    if (!boost::filesystem::exists(m_folder->m_pathLoc, ec) || !databaseExists() || !readTotals()) {
        m_working = false;
        clearWork();
        freeSelf();
        post_error(2);
        return;
    }

    try {
        // Held by the accountant's tick as well: a save that outlasts the accountant's stop still
        // finds what it writes with.
        const auto runPtr = std::make_shared<FdUploaderData>();
        FdUploaderData& run = *runPtr;
        DbCon con;
        con.open(m_folder->m_pathCfg);
        // The page may read the folder's totals meanwhile; a save that met its lock at once
        // would lose the progress it carries.
        con.busyTimeout(2000);
        // Databases of earlier versions gain the stamps table (and the index) here.
        DbMaker(&con).addOwn();
        {
            std::lock_guard<std::mutex> lock(m_sql_mt);
            run.db.m_con = &con;
            run.dbOpen = true;
        }
        // However the phase ends, no late save may use the connection once it is closed.
        const DbOpenFlag openWhileHere(run.dbOpen, m_sql_mt);
        // The reader keeps its statements from page to page; they go before the connection.
        struct PagesClosed {
            FdFileReader& reader;
            ~PagesClosed() { reader.closePages(); }
        } pagesClosed{run.reader};
        run.reader.con = &con;
        run.reader.max_id = -1;
        run.reader.m_mt = &m_sql_mt;
        run.reader.setRoot(m_folder->m_pathLoc);

        filesCmp = m_folder->m_cmpCount.load();
        run.cmps.make(std::max<int64_t>(0, static_cast<int64_t>(m_folder->m_fileCount) - filesCmp));

        // The tick and the workers hold the phase's data and reach the task only while it lives:
        // a save slower than the accountant's stop, or a worker that outlives the phase, never
        // writes into a task (or a frame) that is gone.
        const std::weak_ptr<FdUploader> weak = std::static_pointer_cast<FdUploader>(shared_from_this());
        const std::weak_ptr<FdUploaderData> weakRun = runPtr;
        run.saver.setCfg(m_cfg);
        run.saver.ent.connect([weak, weakRun] {
            const auto self = weak.lock();
            const auto data = weakRun.lock();
            if (self && data)
                self->save_process(*data);
        });
        UperSpeeder& sp = *data.speeder;
        sp.setLenLoc(m_folder->m_lenLoc).setLenSvr(m_folder->getLenSvr());
        const boost::signals2::scoped_connection tick = sp.entTick.connect([weak, runPtr] {
            const auto self = weak.lock();
            if (!self)
                return;
            self->post_process();
            runPtr->saver.run();
        });

        const int32_t slots = cfg().m_fdThread;
        {
            SpeederRun running(sp);
            // Made before the group, so it is let go after the group has waited for every
            // worker: its destructor then joins threads that have nothing left to do.
            const auto threads = std::make_shared<TaskThreads>(static_cast<size_t>(slots > 0 ? slots : 1));
            run.threads = threads;
            event_group group;
            group.entNext.connect([this, &group, runPtr] { post_file(group, runPtr); });
            // However the loop is left, no worker is still running when the group goes.
            struct WaitWorkers {
                event_group& group;
                Uploader::StopFlag stop;
                ~WaitWorkers()
                {
                    if (std::uncaught_exceptions() > 0)
                        stop->store(true);
                    group.wait_all(kForever);
                }
            } waitWorkers{group, m_stoped};
            group.initEvents(slots > 0 ? slots : 1);
            for (;;) {
                if (!group.wait_any(kStopPollMs)) {
                    if (stoped())
                        break;
                    continue;
                }
                if (group.all_free() || filesCmp.load() == m_folder->m_fileCount || stoped())
                    break;
            }
            // Stopped workers end at their next block; the transfers under way are cut (the
            // guard above waits for them).
        }
        m_working = false;

        {
            // The accountant has stopped, yet a save it began may still run: wait for it.
            std::lock_guard<std::mutex> lock(m_sql_mt);
            // Every worker has ended: this save records their final state.
            if (!m_folder->allComplete())
                saveLocked(run);
        }
    } catch (const std::exception& e) {
        TaskLog::folderBroken(m_folder->m_pathLoc, e.what());
        errors = true;
        m_stoped->store(true);
    }
    m_working = false;
    // Every file is on the server: nothing is left to resume, whether or not the page hears of it.
    if (m_folder->allComplete())
        removeDatabase();
    clearWork();
    freeSelf();
    postFinal();
}

bool FdUploader::readTotals()
{
    // The command read the totals already, but a lock held by another connection at that
    // moment leaves them at zero, which would pass for a folder with every file complete.
    if (!databaseExists())
        return true;
    std::string failure;
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            DbFolder::read(*m_folder);
            return true;
        } catch (const DbDamaged& e) {
            failure = e.what();
            break;  // waiting does not mend it
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    TaskLog::folderBroken(m_folder->m_pathCfg, failure);
    std::lock_guard<std::mutex> lock(m_err_mt);
    errMsg = "the folder's database cannot be read: " + failure;
    return false;
}

void FdUploader::postFinal()
{
    if (!m_stopTip)
        return;
    if (m_folder->allComplete())
        post_complete_all();
    else if (m_stopManual->load())
        post_stoped();
    else if (errors)
        post_error(static_cast<uint16_t>(errCode.load()));
    else if (stoped())
        post_stoped();
}

void FdUploader::post_file(event_group& group, const std::shared_ptr<FdUploaderData>& runPtr)
{
    std::shared_ptr<event_item> slot;
    auto worker = handOut(
        [&group, &slot] {
            slot = group.getFree();
            return slot;
        },
        runPtr);
    if (!worker)
        return;
    // The slot's thread goes on with the next files itself: no thread is woken per file, neither
    // this one (to hand the next file out) nor one of the set (to take it).
    worker->m_event = nullptr;
    if (runChain(worker, slot, runPtr))
        return;
    worker->m_event = slot;
    worker->post();
}

bool FdUploader::runChain(std::shared_ptr<ChildUploader> worker, std::shared_ptr<event_item> slot,
                          const std::shared_ptr<FdUploaderData>& runPtr)
{
    const auto threads = runPtr->threads.lock();
    if (!threads)
        return false;
    const std::weak_ptr<FdUploader> weak = std::static_pointer_cast<FdUploader>(shared_from_this());
    return threads->run([worker, slot, weak, runPtr]() mutable {
        while (worker) {
            worker->postHere();
            // The worker, and with it its share of the agent's upload workers, goes before the
            // next file is handed out.
            worker.reset();
            const auto self = weak.lock();
            if (!self)
                break;
            worker = self->handOut([&slot] { return slot; }, runPtr);
            if (worker)
                worker->m_event = nullptr;  // the slot is the chain's, signalled at its end
        }
        // The task's thread waits on the slot; it is signalled last, on every way out.
        slot->set();
    });
}

std::shared_ptr<ChildUploader> FdUploader::handOut(const std::function<std::shared_ptr<event_item>()>& slot,
                                                   const std::shared_ptr<FdUploaderData>& runPtr)
{
    FdUploaderData& run = *runPtr;
    std::lock_guard<std::mutex> lock(db_mt);
    if (filesCmp.load() == m_folder->m_fileCount)
        return nullptr;
    if (stoped())
        return nullptr;  // nothing new once stopped; the loop ends as the running workers do
    if (files.empty())
        run.reader.nextRecordset(files);
    if (files.empty()) {
        m_stoped->store(true);
        errors = true;
        uint32_t none = 0;
        std::lock_guard<std::mutex> errLock(m_err_mt);
        if (!run.reader.outside().empty()) {
            // A row that names a file outside the folder was never written by a scan of ours.
            errCode.compare_exchange_strong(none, 2);
            if (errMsg.empty())
                errMsg = "the folder's database is damaged: it lists a file outside the folder: " +
                         run.reader.outside();
            return nullptr;
        }
        // Fewer files were handed out than the folder holds, yet none is pending.
        errCode.compare_exchange_strong(none, 16);
        if (errMsg.empty())
            errMsg = "the folder's database lists fewer unfinished files than the folder holds";
        return nullptr;
    }
    if (m_nat.expired()) {
        m_stoped->store(true);  // the page has gone: nobody to upload for
        return nullptr;
    }
    // Upload workers of every folder together stay within a bound (200 folders at once made
    // 2,403 threads); this folder waits for a worker of another to end.
    auto workerSlot = std::make_shared<SharedBudget::Hold>(SharedBudget::folderWorkers(), 1,
                                                           [this] { return stoped() || AgentStop::requested(); });
    if (!*workerSlot)
        return nullptr;  // stopped while it waited
    auto file = files.front();
    files.pop_front();
    file->m_cfg = m_cfg;
    filesCmp += 1;

    auto worker = std::make_shared<ChildUploader>();
    worker->setNat(m_nat);
    worker->setConfig(m_cfg);
    worker->m_event = slot();
    worker->m_folder = m_folder;
    worker->setItem(file);
    worker->shareFlags(m_stoped, m_stopManual);
    worker->m_threads = run.threads;
    const int32_t rowId = file->m_sqlID;
    // The worker's handlers hold the phase's data and the folder record themselves, and reach
    // the task (its accountant, its error) only while it lives.
    const std::weak_ptr<FdUploader> weak = std::static_pointer_cast<FdUploader>(shared_from_this());
    const std::shared_ptr<FolderData> folder = m_folder;
    const auto completed = std::make_shared<bool>(false);  // touched on the worker's thread only
    worker->entComplete.connect([folder, rowId, runPtr, completed] {
        *completed = true;
        folder->m_cmpCount += 1;
        runPtr->cmps.append(rowId);
    });
    // The slot goes back once the worker and its signals are gone, on every way out.
    worker->entEnd.connect([rowId, file, runPtr, completed, workerSlot] {
        // A completed file is saved through cmps; any other keeps its last state for the save.
        if (!*completed) {
            std::lock_guard<std::mutex> lock(runPtr->ended_mt);
            runPtr->ended.push_back(progressOf(rowId, *file));
        }
        runPtr->works.lock();
        runPtr->works.m_data.erase(rowId);
        runPtr->works.unlock();
    });
    worker->entBlockComplete.connect([folder](uint64_t bytes) { folder->m_lenSvr += static_cast<int64_t>(bytes); });
    const std::weak_ptr<UperSpeeder> speeder = data.speeder;
    worker->entProcess.connect([speeder](uint64_t, uint64_t, uint64_t share) {
        if (const auto sp = speeder.lock())
            sp->update(static_cast<int64_t>(share));
    });
    worker->entError.connect([weak, file](uint16_t code, const std::string& msg) {
        if (const auto self = weak.lock())
            self->onWorkerError(file, code, msg);
    });
    run.works.insert(rowId, worker);
    return worker;
}

void FdUploader::onWorkerError(const std::shared_ptr<FileData>& file, uint16_t code, const std::string& msg)
{
    m_stoped->store(true);
    errors = true;
    {
        // The first message that says something is kept: workers cut short by the stop that
        // this error raised report again, with nothing to say.
        std::lock_guard<std::mutex> lock(m_err_mt);
        if (errMsg.empty())
            errMsg = msg;
        if (code == 6 && !fileErr)
            fileErr = file;
    }
    uint32_t none = 0;
    errCode.compare_exchange_strong(none, code);
}

void FdUploader::save_process(FdUploaderData& run)
{
    std::lock_guard<std::mutex> lock(m_sql_mt);
    if (run.dbOpen)
        saveLocked(run);
}

void FdUploader::saveLocked(FdUploaderData& run)
{
    run.cmps.lock();
    run.db.cmpFiles(run.cmps.filled());
    run.cmps.resetIndex();
    run.cmps.unlock();

    // A copy of each running file's state, so no save reads a record while a reply merges
    // into it; then the last state of the workers that ended since the last save.
    std::vector<FileProgress> progress;
    run.works.lock();
    for (const auto& entry : run.works.m_data) {
        const auto& file = entry.second->getItem();
        progress.push_back(progressOf(entry.first, *file));
    }
    run.works.unlock();
    {
        std::lock_guard<std::mutex> lock(run.ended_mt);
        progress.insert(progress.end(), run.ended.begin(), run.ended.end());
        run.ended.clear();
    }
    run.db.process(progress);
}
