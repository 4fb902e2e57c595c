// A fixed array that several threads append to under one mutex: the row ids of a folder's
// files completed since the last save.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

template <typename T>
class SafeArray {
public:
    SafeArray() = default;
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;

    // New storage for n elements, none filled. A negative n throws std::bad_array_new_length.
    void make(int64_t n)
    {
        if (n < 0)
            throw std::bad_array_new_length();
        std::lock_guard<std::mutex> lock(mt);
        m_data.assign(static_cast<size_t>(n), T());
        m_index = 0;
    }
    // Appends v; past the end of the storage the array grows rather than write out of bounds.
    void append(const T& v)
    {
        std::lock_guard<std::mutex> lock(mt);
        const uint32_t i = m_index.fetch_add(1);
        if (i >= m_data.size())
            m_data.resize(static_cast<size_t>(i) + 1);
        m_data[i] = v;
    }
    // For owners that read the elements or reset the fill index: hold the lock meanwhile.
    void lock() { mt.lock(); }
    void unlock() { mt.unlock(); }
    // The filled elements; called with the lock held.
    std::vector<T> filled() const { return std::vector<T>(m_data.begin(), m_data.begin() + m_index.load()); }
    // Called with the lock held.
    void resetIndex() { m_index = 0; }
    uint32_t index() const { return m_index.load(); }

private:
    std::vector<T> m_data;
    std::atomic<uint32_t> m_index{0};
    std::mutex mt;
};
