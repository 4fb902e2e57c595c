// Stores a walk's file rows on a thread of its own, so the walk goes on listing while the
// database writes: an FdFileAppender fed in batches through a short queue.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "database/FdFileAppender.h"
#include "sql/SqlException.h"

class DbCon;
class FileData;

// add from one thread (the walk's), then finish on it. The connection belongs to the writing
// thread from construction to finish, and must not be used meanwhile.
class FdFileAppendThread {
public:
    // Starts the appender's transaction (FdFileAppender::init), then the thread.
    explicit FdFileAppendThread(DbCon* con);
    // Without finish the rows are dropped (the transaction rolls back).
    ~FdFileAppendThread();
    FdFileAppendThread(const FdFileAppendThread&) = delete;
    FdFileAppendThread& operator=(const FdFileAppendThread&) = delete;

    // Queues the row, waiting while the queue is full. Throws the sql::SqlException of a row
    // stored earlier that SQLite refused; nothing more is stored after it.
    void add(std::shared_ptr<FileData> f);
    // Stores every row queued, ends the thread and commits. Returns the refusal of a row, if
    // one was refused (its rows before it are committed). Safe twice.
    std::optional<sql::SqlException> finish();

private:
    using Batch = std::vector<std::shared_ptr<FileData>>;
    // Rows handed over at once, and batches waiting at most: a little memory for a long walk.
    static constexpr size_t kBatchRows = 256;
    static constexpr size_t kMostBatches = 8;

    void run();
    void hand(Batch&& batch);
    void stopThread();

    FdFileAppender m_appender;
    Batch m_filling;  // the walk's side only
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::deque<Batch> m_queue;
    bool m_closing = false;
    std::optional<sql::SqlException> m_refused;
    bool m_finished = false;
    std::thread m_thread;  // last: started once the rest is ready
};
