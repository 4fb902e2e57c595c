#include "utils/ChunkedText.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

ChunkedText::~ChunkedText() { clear(); }

void ChunkedText::append(const char* data, size_t n)
{
    while (n > 0) {
        if (m_pieces.empty() || m_pieces.back().used == kPieceSize) {
            void* p = ::mmap(nullptr, kPieceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
    for (Piece& piece : m_pieces) {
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
