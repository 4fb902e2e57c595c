#include "database/FdFileAppendThread.h"

#include "model/FileData.h"

FdFileAppendThread::FdFileAppendThread(DbCon* con) : m_appender(con)
{
    m_appender.init();
    m_filling.reserve(kBatchRows);
    m_thread = std::thread([this] { run(); });
}

FdFileAppendThread::~FdFileAppendThread() { stopThread(); }

void FdFileAppendThread::add(std::shared_ptr<FileData> f)
{
    m_filling.push_back(std::move(f));
    if (m_filling.size() < kBatchRows)
        return;
    Batch full;
    full.swap(m_filling);
    m_filling.reserve(kBatchRows);
    hand(std::move(full));
}

void FdFileAppendThread::hand(Batch&& batch)
{
    std::unique_lock<std::mutex> lock(m_mt);
    m_cv.wait(lock, [this] { return m_queue.size() < kMostBatches || m_refused; });
    if (m_refused)
        throw *m_refused;
    m_queue.push_back(std::move(batch));
    m_cv.notify_all();
}

void FdFileAppendThread::run()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(m_mt);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_cv.notify_all();
            if (m_refused)
                continue;  // nothing is stored after a refused row
        }
        try {
            for (const auto& f : batch)
                m_appender.add(*f);
        } catch (const sql::SqlException& e) {
            std::lock_guard<std::mutex> lock(m_mt);
            m_refused = e;
            m_cv.notify_all();
        }
        // The records go here, off the walk's thread.
    }
}

void FdFileAppendThread::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_closing = true;
        m_cv.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<sql::SqlException> FdFileAppendThread::finish()
{
    if (m_finished)
        return m_refused;
    m_finished = true;
    if (!m_filling.empty()) {
        std::lock_guard<std::mutex> lock(m_mt);
        m_queue.push_back(std::move(m_filling));
        m_filling.clear();
    }
    stopThread();
    // The thread has ended: the connection is this thread's again.
    m_appender.commit();
    return m_refused;
}
