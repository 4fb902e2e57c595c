// A long text built in pieces of its own memory: it never moves while it grows, and joining it
// into one string gives each piece back to the system as soon as it has been copied.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// For texts of tens or hundreds of MiB (a folder's listing): a string that doubled as it grew
// would hold its old and its new buffer at once, twice the text. One thread at a time.
class ChunkedText {
public:
    ChunkedText() = default;
    ~ChunkedText();
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;

    // Throws std::bad_alloc when no more memory can be had.
    void append(const char* data, size_t n);
    void append(const std::string& s) { append(s.data(), s.size()); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Appends the whole text to out and leaves this one empty. out should have room reserved:
    // each piece is released right after its copy, so the two never both hold the whole text.
    void moveInto(std::string& out);
    // Drops the text.
    void clear();

private:
    struct Piece {
        char* data;
        size_t used;
    };
    // Pieces are mapped by themselves (never from the heap), so a released piece is memory the
    // process no longer holds; the last piece holds at most this much unwritten.
    static constexpr size_t kPieceSize = size_t{1} << 20;
    std::vector<Piece> m_pieces;
    size_t m_size = 0;
};
