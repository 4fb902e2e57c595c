#include "utils/DeflateStream.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/algparam.h>
#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

#include "utils/ByteBuffer.h"

// Appends what the compressor produces to a ByteBuffer, growing it (by half again) when full.
class DeflateStream::BufferSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    void target(ByteBuffer& out)
    {
        m_out = &out;
        m_used = 0;
    }

    size_t Put2(const CryptoPP::byte* in, size_t len, int, bool) override
    {
        if (len == 0)
            return 0;
        if (m_out->capacity() - m_used < len)
            m_out->grow(m_used, std::max(m_used + len, m_out->capacity() + m_out->capacity() / 2));
        std::memcpy(m_out->data() + m_used, in, len);
        m_used += len;
        return 0;
    }
    size_t used() const { return m_used; }

private:
    ByteBuffer* m_out = nullptr;
    size_t m_used = 0;
};

DeflateStream::DeflateStream(Format format)
{
    if (format == Format::Gzip)
        m_deflate = std::make_unique<CryptoPP::Gzip>(nullptr, kLevel, kLog2Window);
    else
        m_deflate = std::make_unique<CryptoPP::ZlibCompressor>(nullptr, kLevel, kLog2Window);
    auto sink = std::make_unique<BufferSink>();
    m_sink = sink.get();
    m_deflate->Attach(sink.release());  // the compressor owns its sink from here
}

DeflateStream::~DeflateStream() = default;

void DeflateStream::begin(ByteBuffer& out)
{
    m_sink->target(out);
    // Starts afresh, keeping the compressor's buffers: left alone, its guess that the bytes do
    // not compress would carry over from the last stream and store this one as it is.
    m_deflate->IsolatedInitialize(CryptoPP::MakeParameters("DeflateLevel", static_cast<int>(kLevel))(
        "Log2WindowSize", static_cast<int>(kLog2Window))("DetectUncompressible", true));
}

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
