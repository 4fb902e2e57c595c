// A hash map under one mutex: a folder task's running upload workers by file row id.
#pragma once
#include <mutex>
#include <unordered_map>

template <typename K, typename V>
class SafeUnorderMap {
public:
    SafeUnorderMap() = default;
    SafeUnorderMap(const SafeUnorderMap&) = delete;
    SafeUnorderMap& operator=(const SafeUnorderMap&) = delete;

    // Sets the entry of key, replacing an earlier one.
    void insert(const K& key, const V& value)
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data[key] = value;
    }
    // For owners that walk or prune m_data: hold the lock meanwhile.
    void lock() { mt.lock(); }
    void unlock() { mt.unlock(); }

    std::unordered_map<K, V> m_data;

private:
    std::mutex mt;
};
