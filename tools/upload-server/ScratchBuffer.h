// Bytes that are about to be overwritten: growing the buffer leaves the new bytes uninitialised,
// so a block of many megabytes is not zero-filled just before a read or a decryption fills it.
#pragma once
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;

    // Value-less construction default-initialises: for bytes, that means left as they are.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using ScratchBuffer = std::vector<char, DefaultInitAllocator<char>>;

inline std::string_view viewOf(const ScratchBuffer& b) { return std::string_view(b.data(), b.size()); }
