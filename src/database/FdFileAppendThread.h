// Stores a walk's file rows on a thread of their own, so the walk goes on listing while the
// database writes: an FdFileAppender fed through a FileRecordPipe.
#pragma once
#include <memory>
#include <optional>

#include "component/FileRecordPipe.h"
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
    void add(std::shared_ptr<FileData> f) { m_pipe->add(std::move(f)); }
    // Where the stored batches go back to on the adding thread; before the first add.
    void setRecycler(FileRecordPipe::Recycler recycle) { m_pipe->setRecycler(std::move(recycle)); }
    // Stores every row queued, ends the thread and commits. Returns the refusal of a row, if
    // one was refused (its rows before it are committed). Safe twice.
    std::optional<sql::SqlException> finish();

private:
    FdFileAppender m_appender;
    std::unique_ptr<FileRecordPipe> m_pipe;  // ends before the appender goes
    std::optional<sql::SqlException> m_refused;
    bool m_finished = false;
};
