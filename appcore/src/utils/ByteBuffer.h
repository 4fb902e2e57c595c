// A byte buffer that is allocated once and reused: it only grows, and it can be wiped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// For the blocks of an upload run: reserve() before each block costs nothing once the buffer is
// as large as the run's blocks. A secret buffer is wiped when it is freed or grows, not after
// every use. Belongs to one thread at a time; not copyable.
class ByteBuffer {
public:
    explicit ByteBuffer(bool secret = false) : m_secret(secret) {}
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Room for at least n bytes; the contents are kept only when nothing has to move.
    // Throws std::bad_alloc.
    void reserve(size_t n);
    // Room for at least n bytes, keeping the first keep bytes (keep <= capacity()).
    // Throws std::bad_alloc.
    void grow(size_t keep, size_t n);
    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    size_t capacity() const { return m_capacity; }
    // Overwrites every byte with zeros in a way the compiler may not drop.
    void wipe();

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
    bool m_secret;
};
