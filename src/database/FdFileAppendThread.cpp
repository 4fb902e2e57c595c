/*
 * Feeds an FdFileAppender from a FileRecordPipe's worker; finish drains the pipe, keeps any
 * SqlException the worker raised, then commits on the calling thread.
 */
#include "database/FdFileAppendThread.h"

#include "model/FileData.h"

FdFileAppendThread::FdFileAppendThread(DbCon* con) : m_appender(con)
{
    m_appender.init();
    m_pipe = std::make_unique<FileRecordPipe>([this](const std::shared_ptr<FileData>& f) { m_appender.add(*f); });
}

FdFileAppendThread::~FdFileAppendThread() { m_pipe.reset(); }

std::optional<sql::SqlException> FdFileAppendThread::finish()
{
    if (m_finished)
        return m_refused;
    m_finished = true;
    if (const std::exception_ptr failure = m_pipe->finish()) {
        // Only sql::SqlException is kept; any other failure propagates out of finish, which is
        // then marked finished without committing.
        try {
            std::rethrow_exception(failure);
        } catch (const sql::SqlException& e) {
            m_refused = e;
        }
    }
    // The thread has ended: the connection is this thread's again.
    m_appender.commit();
    return m_refused;
}
