// Hands file records to a function on a thread of its own, in order, in batches through a short
// queue: the walk of a folder goes on while what it found is stored and written out.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FileData;

// add from one thread, then finish on it. The function runs on the pipe's thread only; the first
// exception it throws ends the consuming (later records are dropped) and is handed back.
class FileRecordPipe {
public:
    using Consumer = std::function<void(const std::shared_ptr<FileData>&)>;
    using Batch = std::vector<std::shared_ptr<FileData>>;
    // Takes the consumed batches back on the sender's thread (to make their records again);
    // what it leaves in a batch is let go.
    using Recycler = std::function<void(Batch&)>;
    explicit FileRecordPipe(Consumer consume);
    // Consumes what is queued, then ends the thread.
    ~FileRecordPipe();
    FileRecordPipe(const FileRecordPipe&) = delete;
    FileRecordPipe& operator=(const FileRecordPipe&) = delete;

    // Queues the record, waiting while the queue is full. Throws the consumer's exception once
    // there is one, so the sender stops soon after the first failure.
    void add(std::shared_ptr<FileData> f);
    // Consumes every record queued and ends the thread; what the consumer touched is the
    // caller's again. The consumer's exception, or null. Safe twice.
    std::exception_ptr finish();
    // Before the first add.
    void setRecycler(Recycler recycle) { m_recycle = std::move(recycle); }

private:
    // Records handed over at once, and batches waiting at most: a little memory for a long walk.
    static constexpr size_t kBatchRecords = 256;
    static constexpr size_t kMostBatches = 8;
    // Batches queued before the consumer is woken for them (finishing wakes it for any).
    static constexpr size_t kWakeBatches = 4;

    void run();
    bool failed();

    Consumer m_consume;
    Recycler m_recycle;
    Batch m_filling;  // the sender's side only
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::deque<Batch> m_queue;
    std::deque<Batch> m_done;  // consumed, waiting to be let go by the sender
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_thread;  // last: started once the rest is ready
};
