// The folder task's hash phase: a set of long-lived hash threads over every file row, hashes
// stored in the database in batches as they come.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/AgentStop.h"
#include "component/ChildMd5.h"
#include "component/FdUploader.h"
#include "database/DbCon.h"
#include "database/DbMaker.h"
#include "database/FdFileReader.h"
#include "database/FdMd5.h"
#include "component/TaskLog.h"
#include "component/TaskEvents.h"
#include "component/TaskThreads.h"
#include "model/FolderData.h"

namespace {

// At most this many hashes wait in memory before they are written in one transaction.
constexpr size_t kHashBatch = 2000;
// Rows read ahead for the hash threads (some 16 MiB of records), and how few left call the
// phase thread back: deep enough that a write of hashes, which holds the database a while, does
// not leave the hash threads without files.
constexpr size_t kReadAhead = 16384;
constexpr size_t kRefillAt = 12288;
constexpr size_t kHandOver = 64;
// The "md5_process" events of small files a hash thread holds and sends together.
constexpr size_t kHeldProgress = 16;
// How long the task's thread sleeps at most between looks at the stop flag.
constexpr auto kStopLook = std::chrono::milliseconds(200);

using HashPair = std::pair<std::string, std::string>;  // (file id, hash)

// One file row's element of the "files" list in "md5_complete": made on the hash thread that
// hashed the file, while its row is at hand, so the event needs no second pass over the rows.
struct RowText {
    std::string text;
    bool done = false;
};

// A file handed to a hash thread, and where its row's text goes.
struct HashItem {
    std::shared_ptr<FileData> file;
    RowText* row = nullptr;
};

// Between the phase thread, which reads rows ahead, and its hash threads, which take files and
// hand hashes and row texts back. A hash thread wakes the phase thread only when the read-ahead
// runs low or it ends. Everything here but writer and refill is touched under mt.
struct HashQueue {
    std::mutex mt;
    std::condition_variable filesReady;  // for the hash threads: files, or the end
    std::condition_variable wanted;      // for the task's thread
    std::deque<HashItem> files;
    // Every row handed out and not yet taken back, in row order; a deque, so a row's place
    // stays put while rows are added and taken.
    std::deque<RowText> rows;
    std::vector<HashPair> pairs;
    std::exception_ptr textError;  // the first row whose text could not be made
    bool ended = false;            // no more files will come
    int running = 0;               // hash threads not yet ended
    std::atomic<bool> failed{false};
    // Writes a full batch of hashes to the database (under the database's own lock); set before
    // the hash threads start. The hash thread that fills a batch writes it: the phase thread,
    // one thread among many, would otherwise keep every hash thread waiting for its turn.
    std::function<void(std::vector<HashPair>&)> writer;
    // Reads a few more rows into files, unless the database is busy (being read or written) or
    // the rows have ended; set before the hash threads start. A hash thread that finds no file
    // calls it: the phase thread, one thread among many, may not have had its turn to read.
    std::function<void()> refill;

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(mt);
            ended = true;
            files.clear();
        }
        filesReady.notify_all();
    }
    // The texts of the rows done at the front, in order. Called with mt held.
    void takeDone(std::vector<std::string>& out)
    {
        while (!rows.empty() && rows.front().done) {
            out.push_back(std::move(rows.front().text));
            rows.pop_front();
        }
    }
};

// What a row's text is made with: the folder's settings and block size, as the folder's own
// form has them.
struct RowStyle {
    std::shared_ptr<const AppConfig> cfg;
    int32_t blockSize = 0;
};

// The task's hash threads (a TaskThreads of the phase): each runs one hash worker over file after
// file until the files end, the task stops or a file cannot be read. Joined when this goes
// away, on every way out.
class HashThreads {
public:
    HashThreads(const std::shared_ptr<HashQueue>& queue, int count, const RowStyle& style,
                const std::function<std::shared_ptr<ChildMd5>()>& make)
        : m_queue(queue), m_pool(static_cast<std::size_t>(std::max(1, count)))
    {
        try {
            start(count, style, make);
        } catch (...) {
            m_queue->end();  // the threads already started end, so the pool can join them
            throw;
        }
    }
    ~HashThreads() { m_queue->end(); }  // then the pool joins its threads
    HashThreads(const HashThreads&) = delete;
    HashThreads& operator=(const HashThreads&) = delete;

private:
    void start(int count, const RowStyle& style, const std::function<std::shared_ptr<ChildMd5>()>& make)
    {
        const std::shared_ptr<HashQueue>& queue = m_queue;
        for (int i = 0; i < std::max(1, count); ++i) {
            auto worker = make();
            worker->m_holdProgress = kHeldProgress;
            auto hash = std::make_shared<std::string>();  // this file's, once hashed
            worker->entComplete.connect([hash](const std::string& text) { *hash = text; });
            worker->entError.connect([queue] { queue->failed = true; });
            {
                std::lock_guard<std::mutex> lock(queue->mt);
                ++queue->running;
            }
            // A pool that could not grow runs the next loop once the one before has ended,
            // which then finds nothing left: fewer threads still hash every file.
            if (!m_pool.run([queue, worker, hash, style] { work(*queue, worker, *hash, style); })) {
                std::lock_guard<std::mutex> lock(queue->mt);
                --queue->running;
                if (i == 0)
                    throw std::runtime_error("no thread to hash with");
                break;
            }
        }
    }

    static void work(HashQueue& q, const std::shared_ptr<ChildMd5>& worker, std::string& hash, const RowStyle& style)
    {
        // The task's thread waits for every hash thread to say it has ended, whichever way.
        struct Ended {
            HashQueue& q;
            ~Ended()
            {
                {
                    std::lock_guard<std::mutex> lock(q.mt);
                    --q.running;
                }
                q.wanted.notify_one();
            }
        } ended{q};
        const auto halted = [&q, &worker] { return (worker->m_stoped && worker->m_stoped->load()) || q.failed; };
        for (;;) {
            HashItem item;
            {
                std::unique_lock<std::mutex> lock(q.mt);
                if (q.files.empty() && !q.ended) {
                    // Nothing to hash for now: the page hears of what is done, and this thread
                    // reads the next rows itself if it can, before it waits.
                    lock.unlock();
                    worker->sendHeld();
                    q.refill();
                    lock.lock();
                }
                q.filesReady.wait(lock, [&q] { return !q.files.empty() || q.ended; });
                if (q.files.empty())
                    break;
                item = std::move(q.files.front());
                q.files.pop_front();
                if (q.files.size() == kRefillAt)
                    q.wanted.notify_one();
            }
            if (halted())
                break;
            hash.clear();
            worker->m_file = item.file;
            ChildMd5::scan_thread(worker);
            FileData& file = *item.file;
            if (!hash.empty())
                file.m_md5 = hash;
            std::string text;
            std::exception_ptr error;
            if (!halted()) {
                try {
                    file.m_cfg = style.cfg;
                    file.m_blockSize = style.blockSize;
                    file.appendJsonText(text, worker->m_lenHashed);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            std::vector<HashPair> full;
            {
                std::lock_guard<std::mutex> lock(q.mt);
                if (!hash.empty()) {
                    q.pairs.emplace_back(file.m_id, hash);
                    if (q.pairs.size() >= kHashBatch)
                        full.swap(q.pairs);
                }
                item.row->text = std::move(text);
                item.row->done = true;
                if (error && !q.textError)
                    q.textError = error;
            }
            if (!full.empty())
                write(q, full);
        }
        worker->sendHeld();
    }

    // A batch that could not be written (no memory) goes back for the phase thread's last write.
    static void write(HashQueue& q, std::vector<HashPair>& batch)
    {
        try {
            q.writer(batch);
        } catch (...) {
            std::lock_guard<std::mutex> lock(q.mt);
            q.pairs.insert(q.pairs.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        }
    }

    std::shared_ptr<HashQueue> m_queue;
    TaskThreads m_pool;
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
        auto lenTotal = std::make_shared<std::atomic<int64_t>>(0);

        // A folder that was never scanned has no rows; its database is not created by reading.
        DbCon con;
        // Only this thread ever uses the connection: SQLite's own lock is left out.
        const bool hasDb = databaseExists() && con.open(m_folder->m_pathCfg, true, true);
        con.busyTimeout(2000);  // hashes written while the page reads the folder are not lost
        // Each hash is written by f_id: the ids come in no order of its index, so the connection
        // keeps room for all of it (the default of 2 MiB holds the index of some 30,000 files).
        if (hasDb)
            con.exec("PRAGMA cache_size = -32768");
        // A database just scanned has no index on f_id yet (the scan leaves it out): it is made
        // once the hash threads have their first files, so they hash while it is built, and
        // before the first hash is written. Under dbMt.
        bool indexed = !hasDb;
        std::unique_ptr<FdFileReader> reader;
        if (hasDb) {
            reader = std::make_unique<FdFileReader>(&con);
            reader->setRoot(m_folder->m_pathLoc);
        }
        // Set under dbMt, read anywhere.
        std::atomic<bool> endOfRows{!reader};
        std::exception_ptr readError;  // under dbMt

        // The connection serves the phase thread's reads and the hash threads' writes, one at a
        // time.
        std::mutex dbMt;
        const auto makeIndex = [&] {
            if (!indexed) {
                DbMaker(&con).addOwn();
                indexed = true;
            }
        };
        const auto write = [&](std::vector<HashPair>& pairs) {
            std::lock_guard<std::mutex> lock(dbMt);
            makeIndex();
            if (hasDb && !pairs.empty())
                FdMd5(&con).update(pairs);
            pairs.clear();
        };
        auto queue = std::make_shared<HashQueue>();
        queue->writer = write;
        // Reads up to want rows and hands them to the hash threads 64 at a time, all under dbMt so
        // that rows read by different threads keep their order. wait: for the database, rather
        // than reading nothing when it is busy.
        const auto readRows = [&](size_t want, bool wait) {
            std::unique_lock<std::mutex> db(dbMt, std::defer_lock);
            if (wait)
                db.lock();
            else if (!db.try_lock())
                return;
            std::vector<std::shared_ptr<FileData>> fresh;
            while (want > 0 && !endOfRows && !readError && !stoped() && !queue->failed) {
                try {
                    for (; want > 0 && fresh.size() < kHandOver; --want) {
                        auto file = reader->next();
                        if (!file) {
                            endOfRows = true;
                            break;
                        }
                        file->m_cfg = m_cfg;
                        fresh.push_back(std::move(file));
                    }
                } catch (...) {
                    // Reported by the phase thread once its hash threads have ended.
                    readError = std::current_exception();
                    endOfRows = true;
                }
                if (fresh.empty())
                    continue;
                {
                    std::lock_guard<std::mutex> lock(queue->mt);
                    for (auto& file : fresh) {
                        queue->rows.emplace_back();
                        queue->files.push_back(HashItem{std::move(file), &queue->rows.back()});
                    }
                }
                fresh.clear();
                queue->filesReady.notify_all();
            }
        };
        queue->refill = [&readRows] { readRows(kHandOver * 4, false); };
        // The "files" list of "md5_complete", joined in row order as rows are done.
        std::string filesText;
        std::vector<std::string> doneRows;
        const auto join = [&] {
            if (filesText.empty() && !doneRows.empty()) {
                // Room for every row at once, judged from the first, and for the rest of the
                // event around the list: the event is then made in this text without moving
                // it. Room never written costs no memory.
                const int64_t guess = static_cast<int64_t>(m_folder->m_fileCount) *
                                          (static_cast<int64_t>(doneRows.front().size()) * 3 / 2 + 64) +
                                      static_cast<int64_t>(m_folder->m_folderCount) * 512 + 65536;
                if (guess > 0 && guess < (int64_t{1} << 34))
                    filesText.reserve(static_cast<size_t>(guess));
            }
            for (std::string& row : doneRows) {
                filesText += filesText.empty() ? '[' : ',';
                filesText += row;
            }
            doneRows.clear();
        };
        {
            const RowStyle style{m_folder->m_cfg, m_folder->m_blockSize};
            HashThreads threads(queue, slots > 0 ? slots : 1, style, [this, lenTotal] {
                auto worker = std::make_shared<ChildMd5>();
                worker->m_nat = m_nat;
                worker->m_cfg = m_cfg;
                worker->m_folder = m_folder;
                worker->m_stoped = m_stoped;
                worker->m_lenTotal = lenTotal;
                return worker;
            });
            for (;;) {
                const bool halt = stoped() || queue->failed;
                size_t want = 0;
                if (!endOfRows && !halt) {
                    std::lock_guard<std::mutex> lock(queue->mt);
                    want = queue->files.size() < kReadAhead ? kReadAhead - queue->files.size() : 0;
                }
                if (want > 0)
                    readRows(want, true);
                {
                    std::lock_guard<std::mutex> lock(dbMt);
                    makeIndex();
                }
                join();
                {
                    std::unique_lock<std::mutex> lock(queue->mt);
                    if ((halt || endOfRows) && !queue->ended) {
                        if (halt)
                            queue->files.clear();
                        queue->ended = true;
                        queue->filesReady.notify_all();
                    }
                    if (queue->running == 0)
                        break;
                    queue->wanted.wait_for(lock, kStopLook, [&] {
                        return queue->running == 0 ||
                               (!queue->ended && (queue->files.size() <= kRefillAt || queue->failed));
                    });
                    queue->takeDone(doneRows);
                }
            }
            // Every hash thread ends quickly once stopped; what they computed is still stored.
        }
        queue->writer = nullptr;
        queue->refill = nullptr;
        if (readError)
            std::rethrow_exception(readError);
        std::vector<HashPair> rest = std::move(queue->pairs);
        queue->takeDone(doneRows);
        join();
        if (reader)
            reader->close();
        write(rest);
        con.close();

        const std::string outside = reader ? reader->outside() : std::string();
        if (!outside.empty()) {
            const std::string msg = "the folder's database is damaged: it lists a file outside the folder: " + outside;
            report = [this, msg] { post_error(2, msg); };
        } else if (!stoped() && !queue->failed) {
            // Every row's text made on the way: the event is written from them. Anything else
            // (a row that could not be described) takes the reading of every row again, which
            // then fails or succeeds as it always did.
            const bool rowsMade = queue->rows.empty() && !queue->textError;
            std::shared_ptr<std::string> text;
            if (rowsMade) {
                if (!filesText.empty())
                    filesText += ']';
                const auto around = TaskEvents::folderMd5CompleteAround(m_folder->m_id);
                text = std::make_shared<std::string>(m_folder->toJsonTextAroundFiles(
                    std::move(filesText), around.first, around.second,
                    [this] { return stoped() || AgentStop::requested(); }));
            } else {
                text = std::make_shared<std::string>(md5_complete_text());
            }
            TaskLog::folderHashFinished(m_folder->m_pathLoc, m_runStart);
            report = [this, text] {
                if (const auto nat = m_nat.lock())
                    nat->send_msg(std::move(*text));
            };
        } else if (stoped() && !queue->failed && m_stopTip) {
            report = [this] { post_stoped(); };
        }
    } catch (const std::exception& e) {
        // The folder's database could not be read back: the page hears why.
        TaskLog::folderBroken(m_folder->m_pathLoc, e.what());
        const std::string msg = std::string("the folder's database cannot be read: ") + e.what();
        report = [this, msg] { post_error(2, msg); };
    }
    m_working = false;
    clearWork();
    freeSelf();
    if (report)
        report();
}
