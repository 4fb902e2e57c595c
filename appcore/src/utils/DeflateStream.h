// gzip (RFC 1952) or zlib (RFC 1950) streams, deflate level 6 with a 32 KiB window, each fed in
// pieces and written straight into a reused buffer: a block is compressed as it is read,
// without a copy of the whole block in between. One compressor serves stream after stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class ByteBuffer;

namespace CryptoPP {
class Deflator;
}

// Belongs to one thread at a time.
class DeflateStream {
public:
    enum class Format { Gzip, Zlib };
    static constexpr unsigned kLevel = 6;
    static constexpr unsigned kLog2Window = 15;  // 32 KiB

    explicit DeflateStream(Format format);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // out: the room a stream of n input bytes may need, so that it never has to grow.
    static size_t bound(size_t n) { return n + n / 64 + 1024; }

    // Starts a stream written into out from its first byte; out grows when it runs short, and
    // must not be used elsewhere until finish(). Each stream is the one a fresh compressor
    // would make.
    void begin(ByteBuffer& out);
    // Pieces of 64 KiB (the last one any size) make the same stream as one put of the whole, as
    // measured with this library; other cuts may end deflate blocks elsewhere, which is still a
    // valid stream of the same bytes.
    void put(const uint8_t* data, size_t len);
    // Ends the stream; returns its length in out.
    size_t finish();

private:
    class BufferSink;
    BufferSink* m_sink;  // owned by m_deflate, which writes into it
    std::unique_ptr<CryptoPP::Deflator> m_deflate;
};
