#include "component/FileRecordPipe.h"

#include "model/FileData.h"

FileRecordPipe::FileRecordPipe(Consumer consume) : m_consume(std::move(consume))
{
    m_filling.reserve(kBatchRecords);
    m_thread = std::thread([this] { run(); });
}

FileRecordPipe::~FileRecordPipe() { finish(); }

void FileRecordPipe::add(std::shared_ptr<FileData> f)
{
    m_filling.push_back(std::move(f));
    if (m_filling.size() < kBatchRecords)
        return;
    std::deque<Batch> done;  // let go on this thread, once the lock is released
    std::unique_lock<std::mutex> lock(m_mt);
    m_cv.wait(lock, [this] { return m_queue.size() < kMostBatches || m_failure; });
    if (m_failure)
        std::rethrow_exception(m_failure);
    m_queue.push_back(std::move(m_filling));
    done.swap(m_done);
    // The consumer is woken only once a few batches wait, and after the lock is released: woken
    // for every batch, it took the sender's CPU at each one (the walk ran in bursts of 256
    // records between preemptions), and woken under the lock it only blocked on it at once.
    const bool wake = m_queue.size() >= kWakeBatches;
    lock.unlock();
    if (wake)
        m_cv.notify_all();
    if (m_recycle)
        for (Batch& b : done)
            m_recycle(b);
    m_filling = Batch();
    m_filling.reserve(kBatchRecords);
}

void FileRecordPipe::run()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(m_mt);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            // Only a full queue keeps the sender waiting.
            const bool senderMayWait = m_queue.size() >= kMostBatches;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (senderMayWait)
                m_cv.notify_all();
        }
        if (!failed()) {
            try {
                for (const auto& f : batch)
                    m_consume(f);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mt);
                m_failure = std::current_exception();
                m_cv.notify_all();
            }
        }
        // Handed back: the sender made the records and lets them go on its own thread, where
        // freeing them needs no lock shared with this one.
        std::lock_guard<std::mutex> lock(m_mt);
        m_done.push_back(std::move(batch));
    }
}

std::exception_ptr FileRecordPipe::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (!m_filling.empty()) {
            m_queue.push_back(std::move(m_filling));
            m_filling = Batch();
        }
        m_closing = true;
        m_cv.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mt);
    m_done.clear();
    return m_failure;
}

bool FileRecordPipe::failed()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return static_cast<bool>(m_failure);
}
