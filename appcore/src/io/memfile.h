// A growable in-memory byte file; the HTTP form builds request bodies in one.
#pragma once
#include <cstddef>
#include <cstdint>

// Belongs to one thread at a time. Storage comes from malloc/realloc so a detached buffer can be
// released with free() by whoever takes it. A buffer handed in by the creator is never freed or
// reallocated by this object.
class MemFile final {
public:
    // Adopts buffer (size valid bytes) without owning it; with a null buffer the object owns
    // whatever storage it later allocates.
    explicit MemFile(uint8_t* buffer = nullptr, uint64_t size = 0);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // Starts an empty owned file; false if a buffer exists already or allocation fails.
    bool Open();
    // Releases owned storage and forgets a borrowed one. Always true.
    bool Close();
    // Writes size*count bytes at the position, growing in 64 KiB steps. Returns count, or 0 when
    // nothing was written (no buffer, null data, nothing to write, or no memory).
    size_t Write(const void* data, size_t size, size_t count);
    // origin 0: from the start, 1: from the position, 2: from the end. Never below 0.
    bool Seek(int64_t offset, int origin);
    int64_t Tell() const;      // -1 without a buffer
    int64_t Size() const;      // -1 without a buffer
    int64_t Capacity() const { return m_Edge; }
    const uint8_t* Data() const { return m_pBuffer; }
    // With bDetachBuffer the caller takes the storage and must free() it.
    uint8_t* GetBuffer(bool bDetachBuffer);

private:
    bool grow(uint64_t needed);

    uint8_t* m_pBuffer = nullptr;
    uint64_t m_Size = 0;
    bool m_bFreeOnClose = false;
    int64_t m_Position = 0;
    int64_t m_Edge = 0;
};
