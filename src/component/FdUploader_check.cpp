// The folder task's hash phase: parallel hash workers over every file row, hashes stored in
// the database in batches as they come.
#include <functional>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/ChildMd5.h"
#include "component/FdUploader.h"
#include "database/DbCon.h"
#include "database/DbMaker.h"
#include "database/FdFileReader.h"
#include "database/FdMd5.h"
#include "component/TaskLog.h"
#include "model/FolderData.h"
#include "threading/event_group.h"

namespace {

// At most this many hashes wait in memory before they are written in one transaction.
constexpr size_t kHashBatch = 2000;
constexpr uint64_t kForever = static_cast<uint64_t>(-1);

// What the hash workers report into. Each worker's signal handlers hold it, so it outlives
// the coordinator's loop for as long as any worker still runs.
struct HashResults {
    std::mutex mt;
    std::vector<std::pair<std::string, std::string>> pairs;  // (file id, hash)
    std::atomic<bool> failed{false};

    std::vector<std::pair<std::string, std::string>> take()
    {
        std::lock_guard<std::mutex> lock(mt);
        std::vector<std::pair<std::string, std::string>> out;
        out.swap(pairs);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mt);
        return pairs.size();
    }
};

}  // namespace

void FdUploader::check()
{
    // A stop that came in before the run still counts.
    if (!m_stopManual->load())
        m_stoped->store(false);
    m_runStart = TaskLog::Clock::now();
    TaskLog::folderHashStarted(m_folder->m_pathLoc);
    if (m_folder->m_pathCfg.empty())
        m_folder->placeCfg();
    try {
        DbFolder::read(*m_folder);  // the totals that the progress is measured against
    } catch (const std::exception& e) {
        TaskLog::folderBroken(m_folder->m_pathCfg, e.what());
    }
    if (!checkLimits()) {
        freeSelf();
        return;
    }
    m_working = true;
    startWorker([this] { check_thread(); });
}

void FdUploader::check_thread()
{
    std::function<void()> report;
    try {
        const int32_t slots = cfg().m_md5Thread;
        auto results = std::make_shared<HashResults>();
        auto lenTotal = std::make_shared<std::atomic<int64_t>>(0);

        // A folder that was never scanned has no rows; its database is not created by reading.
        DbCon con;
        const bool hasDb = databaseExists() && con.open(m_folder->m_pathCfg);
        con.busyTimeout(2000);  // hashes written while the page reads the folder are not lost
        // Each hash is written by f_id: a database scanned before its index existed gains it now.
        if (hasDb)
            DbMaker(&con).addOwn();
        std::unique_ptr<FdFileReader> reader;
        if (hasDb) {
            reader = std::make_unique<FdFileReader>(&con);
            reader->setRoot(m_folder->m_pathLoc);
        }
        bool endOfFiles = !reader;

        event_group group;
        group.entNext.connect([&] {
            const auto file = endOfFiles ? nullptr : reader->next();
            if (!file) {
                endOfFiles = true;
                return;
            }
            if (stoped() || results->failed)
                return;
            file->m_cfg = m_cfg;
            auto worker = std::make_shared<ChildMd5>();
            worker->m_nat = m_nat;
            worker->m_cfg = m_cfg;
            worker->m_ent = group.getFree();
            worker->m_file = file;
            worker->m_folder = m_folder;
            worker->m_stoped = m_stoped;
            worker->m_lenTotal = lenTotal;
            const std::string fileId = file->m_id;
            worker->entComplete.connect([results, fileId](const std::string& hash) {
                std::lock_guard<std::mutex> lock(results->mt);
                results->pairs.emplace_back(fileId, hash);
            });
            worker->entError.connect([results] { results->failed = true; });
            worker->scan();
        });
        const auto flush = [&] {
            const auto batch = results->take();
            if (hasDb && !batch.empty())
                FdMd5(&con).update(batch);
        };

        group.initEvents(slots > 0 ? slots : 1);
        for (;;) {
            if (stoped())
                break;
            if (!group.wait_any(500))
                continue;
            if (results->size() >= kHashBatch)
                flush();
            if (group.all_free() || endOfFiles)
                break;
        }
        // Every worker ends quickly once stopped; what they computed is still stored.
        group.wait_all(kForever);
        if (reader)
            reader->close();
        flush();
        con.close();

        const std::string outside = reader ? reader->outside() : std::string();
        if (!outside.empty()) {
            const std::string msg = "the folder's database is damaged: it lists a file outside the folder: " + outside;
            report = [this, msg] { postErrorMsg(2, msg); };
        } else if (!stoped() && !results->failed) {
            auto text = std::make_shared<std::string>(md5_complete_text());
            TaskLog::folderHashFinished(m_folder->m_pathLoc, m_runStart);
            report = [this, text] {
                if (const auto nat = m_nat.lock())
                    nat->send_msg(std::move(*text));
            };
        } else if (stoped() && !results->failed && m_stopTip) {
            report = [this] { post_stoped(); };
        }
    } catch (const std::exception& e) {
        // The folder's database could not be read back: the page hears why.
        TaskLog::folderBroken(m_folder->m_pathLoc, e.what());
        const std::string msg = std::string("the folder's database cannot be read: ") + e.what();
        report = [this, msg] { postErrorMsg(2, msg); };
    }
    m_working = false;
    clearWork();
    freeSelf();
    if (report)
        report();
}
