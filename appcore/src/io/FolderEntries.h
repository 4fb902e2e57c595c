// A folder's entries, read with getdents64 into a buffer the caller keeps for the next folder:
// a walk of thousands of folders makes no allocation per folder (opendir takes 32 KiB from the
// heap each time, and giving it back made the allocator sort its free lists once per folder).
#pragma once
#include <cstddef>
#include <string>

class FolderEntries {
public:
    struct Entry {
        const char* name;  // NUL-terminated, valid until the next call of next()
        unsigned char type;  // DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN...
    };

    // Opens the folder; on failure isOpen() is false and errno says why. buffer (at least
    // kBufferSize bytes) belongs to this object until it goes.
    FolderEntries(const std::string& path, char* buffer);
    ~FolderEntries();
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    static constexpr std::size_t kBufferSize = 32 * 1024;

    bool isOpen() const { return m_fd >= 0; }
    // The open folder, for calls relative to it (fstatat).
    int fd() const { return m_fd; }
    // The next entry, "." and ".." included. false at the end (errno 0) or on a failed read
    // (errno set).
    bool next(Entry& entry);

private:
    int m_fd = -1;
    char* m_buffer;
    std::size_t m_at = 0;
    std::size_t m_filled = 0;
};
