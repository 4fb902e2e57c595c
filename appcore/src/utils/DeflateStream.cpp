#include "utils/DeflateStream.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

#include "utils/ByteBuffer.h"

// Appends what the compressor produces to a ByteBuffer, growing it (by half again) when full.
class DeflateStream::BufferSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit BufferSink(ByteBuffer& out) : m_out(out) {}

    size_t Put2(const CryptoPP::byte* in, size_t len, int, bool) override
    {
        if (len == 0)
            return 0;
        if (m_out.capacity() - m_used < len)
            m_out.grow(m_used, std::max(m_used + len, m_out.capacity() + m_out.capacity() / 2));
        std::memcpy(m_out.data() + m_used, in, len);
        m_used += len;
        return 0;
    }
    size_t used() const { return m_used; }

private:
    ByteBuffer& m_out;
    size_t m_used = 0;
};

DeflateStream::DeflateStream(Format format, ByteBuffer& out)
{
    if (format == Format::Gzip)
        m_deflate = std::make_unique<CryptoPP::Gzip>(nullptr, kLevel, kLog2Window);
    else
        m_deflate = std::make_unique<CryptoPP::ZlibCompressor>(nullptr, kLevel, kLog2Window);
    auto sink = std::make_unique<BufferSink>(out);
    m_sink = sink.get();
    m_deflate->Attach(sink.release());  // the compressor owns its sink from here
}

DeflateStream::~DeflateStream() = default;

void DeflateStream::put(const uint8_t* data, size_t len)
{
    if (len > 0)
        m_deflate->Put(data, len);
}

size_t DeflateStream::finish()
{
    m_deflate->MessageEnd();
    return m_sink->used();
}
