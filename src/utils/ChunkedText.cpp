#include "utils/ChunkedText.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Faults the whole pages of [begin, end) in at once: one call instead of one fault per page. On
// a system without it the pages fault one by one as they are written, as before.
void prefault(char* begin, char* end)
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace

ChunkedText::~ChunkedText() { clear(); }

void ChunkedText::append(const char* data, size_t n)
{
    while (n > 0) {
        if (m_pieces.empty() || m_pieces.back().used == kPieceSize) {
            // Faulted in at once: one call instead of one fault per page.
            void* p = ::mmap(nullptr, kPieceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                             -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            try {
                m_pieces.push_back(Piece{static_cast<char*>(p), 0});
            } catch (...) {
                ::munmap(p, kPieceSize);
                throw;
            }
        }
        Piece& last = m_pieces.back();
        const size_t take = std::min(n, kPieceSize - last.used);
        std::memcpy(last.data + last.used, data, take);
        last.used += take;
        m_size += take;
        data += take;
        n -= take;
    }
}

void ChunkedText::moveInto(std::string& out)
{
    // Room for the whole text is faulted in piece by piece, as the pieces go: never both at once.
    const bool reserved = out.capacity() - out.size() >= m_size;
    for (Piece& piece : m_pieces) {
        if (reserved)
            prefault(&out[0] + out.size(), &out[0] + out.size() + piece.used);
        out.append(piece.data, piece.used);
        ::munmap(piece.data, kPieceSize);
        piece.data = nullptr;
    }
    m_pieces.clear();
    m_size = 0;
}

void ChunkedText::clear()
{
    for (const Piece& piece : m_pieces)
        if (piece.data)
            ::munmap(piece.data, kPieceSize);
    m_pieces.clear();
    m_size = 0;
}
