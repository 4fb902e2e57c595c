#include "utils/Compressor.h"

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

size_t deflateInto(CryptoPP::BufferedTransformation& z, const uint8_t* data, size_t len, ByteBuffer& out)
{
    if (len > 0)
        z.Put(data, len);
    z.MessageEnd();
    const size_t n = static_cast<size_t>(z.MaxRetrievable());
    out.reserve(n);
    if (n > 0)
        z.Get(out.data(), n);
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
    CryptoPP::Gzip z(nullptr, kDeflateLevel, kLog2Window);
    return deflateInto(z, data, len, out);
}

size_t Compressor::zlib(const uint8_t* data, size_t len, ByteBuffer& out)
{
    CryptoPP::ZlibCompressor z(nullptr, kDeflateLevel, kLog2Window);
    return deflateInto(z, data, len, out);
}
