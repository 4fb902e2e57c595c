#include "component/RecordPool.h"

#include "model/FileData.h"

std::shared_ptr<FileData> RecordPool::take()
{
    if (m_kept.empty())
        return std::make_shared<FileData>();
    std::shared_ptr<FileData> f = std::move(m_kept.back());
    m_kept.pop_back();
    f->renew();
    return f;
}

void RecordPool::giveBack(std::vector<std::shared_ptr<FileData>>& batch)
{
    for (std::shared_ptr<FileData>& f : batch) {
        // The last holder: no other thread can reach the record (the pipes gave their batches
        // back under their lock, and nothing keeps a weak reference to a walk's record).
        if (f && f.use_count() == 1 && m_kept.size() < kMostKept)
            m_kept.push_back(std::move(f));
        f.reset();
    }
    batch.clear();
}
