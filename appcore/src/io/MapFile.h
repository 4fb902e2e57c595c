// Block-by-block reading of a file at any offset, safe against the file shrinking meanwhile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/ErrorBase.h"

namespace Nivora {
namespace IO {

// Owns one read-only descriptor. Belongs to one thread at a time; not copyable.
// Every failure of ReadBlock is reported as 0 bytes copied.
class MapFile : public Nivora::System::ErrorBase {
public:
    MapFile() = default;
    // Constructs and calls Open(path); check Error() or IsOpen() afterwards.
    explicit MapFile(const std::string& path);
    ~MapFile() override;
    MapFile(const MapFile&) = delete;
    MapFile& operator=(const MapFile&) = delete;

    // False with the error flag set (code 0) when the path does not exist; true when the
    // file was opened read-only. A path whose size cannot be read (a directory) throws
    // boost::filesystem::filesystem_error. Closes any file opened before.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_hdFile != -1; }

    // Where the next ReadBlock starts; not checked here.
    void Seek(int64_t offset) { m_offset = offset; }
    int64_t Tell() const { return m_offset; }
    // Size taken at Open.
    int64_t FileSize() const { return m_fileSize; }
    // The open file's size now, -1 when it cannot be read. Only asks the system, so it may be
    // called while another thread reads.
    int64_t CurrentSize() const;

    // Copies the block at the current offset (any offset, any size) into buffer, which must
    // hold GetBlockSize(size) bytes, and advances the offset by the bytes copied. Returns 0
    // at or past the end, for a negative offset, when the file has been shortened below the
    // end of this block since Open, or when the read fails (offset then unchanged).
    size_t ReadBlock(void* buffer, size_t size);
    // Length a read of size bytes at the current offset yields, clipped to the size at Open.
    size_t GetBlockSize(size_t size) const;
    // The system page size.
    static int GetAllocationGranularity();

private:
    int m_hdFile = -1;
    int64_t m_offset = 0;
    int64_t m_fileSize = 0;
};

}  // namespace IO
}  // namespace Nivora
