/*
 * Compresses a block in one of two ways, both with DeflateStream's level and window. One way runs
 * it through a Crypto++ Gzip or ZlibCompressor into a new SecByteBlock. The other writes it
 * straight into a caller's ByteBuffer through DeflateStream. The block-returning path pushes all
 * the input and ends the message, then drains the whole output at once. The buffer path reserves
 * DeflateStream::bound(len) before it starts the stream.
 */
#include "utils/Compressor.h"

#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

#include "utils/ByteBuffer.h"
#include "utils/CryptoUtils.h"
#include "utils/DeflateStream.h"

namespace {

SecByteBlockPtr deflate(CryptoPP::BufferedTransformation& z, const uint8_t* data, size_t len)
{
    // MessageEnd runs even for empty input, so the compressor still closes its stream.
    if (len > 0)
        z.Put(data, len);
    z.MessageEnd();
    return CryptoUtils::toBlock(z);
}

// Written straight into out: a queue inside the compressor would hold a second copy of the block.
size_t deflateInto(DeflateStream::Format format, const uint8_t* data, size_t len, ByteBuffer& out)
{
    out.reserve(DeflateStream::bound(len));
    DeflateStream z(format);
    z.begin(out);
    z.put(data, len);
    return z.finish();
}

}  // namespace

SecByteBlockPtr Compressor::gzip(const uint8_t* data, size_t len)
{
    CryptoPP::Gzip z(nullptr, DeflateStream::kLevel, DeflateStream::kLog2Window);
    return deflate(z, data, len);
}

SecByteBlockPtr Compressor::gzip(const SecByteBlockPtr& data)
{
    // A null block compresses as empty input.
    return data ? gzip(data->data(), data->size()) : gzip(nullptr, 0);
}

SecByteBlockPtr Compressor::zlib(const uint8_t* data, size_t len)
{
    CryptoPP::ZlibCompressor z(nullptr, DeflateStream::kLevel, DeflateStream::kLog2Window);
    return deflate(z, data, len);
}

SecByteBlockPtr Compressor::zlib(const SecByteBlockPtr& data)
{
    return data ? zlib(data->data(), data->size()) : zlib(nullptr, 0);
}

size_t Compressor::gzip(const uint8_t* data, size_t len, ByteBuffer& out)
{
    return deflateInto(DeflateStream::Format::Gzip, data, len, out);
}

size_t Compressor::zlib(const uint8_t* data, size_t len, ByteBuffer& out)
{
    return deflateInto(DeflateStream::Format::Zlib, data, len, out);
}
