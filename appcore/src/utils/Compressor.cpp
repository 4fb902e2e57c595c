#include "utils/Compressor.h"

#include <memory>

#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

#include "utils/ByteBuffer.h"
#include "utils/CryptoUtils.h"

namespace {

const unsigned kDeflateLevel = 6;
const unsigned kLog2Window = 15;  // 32 KiB

SecByteBlockPtr deflate(CryptoPP::BufferedTransformation& z, const uint8_t* data, size_t len)
{
    if (len > 0)
        z.Put(data, len);
    z.MessageEnd();
    return CryptoUtils::toBlock(z);
}

// Deflate falls back to stored blocks (5 bytes on each 64 KiB) where compressing does not pay;
// the margin covers that, the header and the trailer.
size_t deflateBound(size_t len) { return len + len / 64 + 1024; }

// Writes the stream straight into out: a queue inside the compressor would hold a second copy
// of the block. Only an input that outgrows the bound goes through the queue.
template <class Deflate>
size_t deflateInto(const uint8_t* data, size_t len, ByteBuffer& out)
{
    const size_t bound = deflateBound(len);
    out.reserve(bound);
    // Ownership of the sink passes to the compressor.
    auto* sink = std::make_unique<CryptoPP::ArraySink>(out.data(), bound).release();
    Deflate direct(sink, kDeflateLevel, kLog2Window);
    if (len > 0)
        direct.Put(data, len);
    direct.MessageEnd();
    const size_t written = static_cast<size_t>(sink->TotalPutLength());
    if (written < bound)
        return written;

    Deflate queued(nullptr, kDeflateLevel, kLog2Window);
    if (len > 0)
        queued.Put(data, len);
    queued.MessageEnd();
    const size_t n = static_cast<size_t>(queued.MaxRetrievable());
    out.reserve(n);
    if (n > 0)
        queued.Get(out.data(), n);
    return n;
}

}  // namespace

SecByteBlockPtr Compressor::gzip(const uint8_t* data, size_t len)
{
    CryptoPP::Gzip z(nullptr, kDeflateLevel, kLog2Window);
    return deflate(z, data, len);
}

SecByteBlockPtr Compressor::gzip(const SecByteBlockPtr& data)
{
    return data ? gzip(data->data(), data->size()) : gzip(nullptr, 0);
}

SecByteBlockPtr Compressor::zlib(const uint8_t* data, size_t len)
{
    CryptoPP::ZlibCompressor z(nullptr, kDeflateLevel, kLog2Window);
    return deflate(z, data, len);
}

SecByteBlockPtr Compressor::zlib(const SecByteBlockPtr& data)
{
    return data ? zlib(data->data(), data->size()) : zlib(nullptr, 0);
}

size_t Compressor::gzip(const uint8_t* data, size_t len, ByteBuffer& out)
{
    return deflateInto<CryptoPP::Gzip>(data, len, out);
}

size_t Compressor::zlib(const uint8_t* data, size_t len, ByteBuffer& out)
{
    return deflateInto<CryptoPP::ZlibCompressor>(data, len, out);
}
