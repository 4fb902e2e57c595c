// File records of a walk made again from ones every holder has let go of: a scan makes one
// record per file with half a dozen texts, and allocating and freeing them was a fifth of the
// walk's time.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

class FileData;

// On the walk's thread alone: records come back in the batches the walk's record pipes hand
// back to it, and leave again through take().
class RecordPool {
public:
    // A record as FileData() makes it (a new identifier), with the memory of its texts reused
    // when one is kept.
    std::shared_ptr<FileData> take();
    // Keeps the records of the batch that nobody else holds any more (up to kMostKept) and
    // lets go of the others.
    void giveBack(std::vector<std::shared_ptr<FileData>>& batch);

private:
    // About a record pipe's batches in flight: a little memory, and enough for a walk that
    // takes records as fast as they come back.
    static constexpr std::size_t kMostKept = 1024;
    std::vector<std::shared_ptr<FileData>> m_kept;
};
