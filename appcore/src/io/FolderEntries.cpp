/*
 * Walks a folder's entries by calling getdents64 into the caller's buffer and stepping through the
 * packed records it returns, refilling the buffer when one fill is used up.
 */
#include "io/FolderEntries.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The kernel's record of one entry (getdents64(2)); the name follows the fixed part.
struct RecordHead {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
};
// The name starts right after the one-byte type field, at byte 19 of each record (8 + 8 + 2 + 1).
constexpr std::size_t kNameOffset = offsetof(RecordHead, type) + 1;

}  // namespace

FolderEntries::FolderEntries(const std::string& path, char* buffer) : m_buffer(buffer)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderEntries::~FolderEntries()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderEntries::next(Entry& entry)
{
    if (m_at >= m_filled) {
        ssize_t n;
        do
            n = ::getdents64(m_fd, m_buffer, kBufferSize);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // errno is zeroed at the end, so callers can tell the end from a failed read.
            if (n == 0)
                errno = 0;
            return false;
        }
        m_filled = static_cast<std::size_t>(n);
        m_at = 0;
    }
    const char* record = m_buffer + m_at;
    unsigned short length;
    std::memcpy(&length, record + offsetof(RecordHead, reclen), sizeof length);
    entry.type = static_cast<unsigned char>(record[offsetof(RecordHead, type)]);
    entry.name = record + kNameOffset;
    // reclen covers the whole record with its padding, so adding it lands on the next record.
    m_at += length;
    return true;
}
