// gzip and zlib streams of upload blocks decompress to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <cryptopp/gzip.h>
#include <cryptopp/zlib.h>

#include "utils/ByteBuffer.h"
#include "utils/Compressor.h"
#include "utils/DeflateStream.h"

namespace {

template <class Decompressor>
std::string inflate(const SecByteBlockPtr& z)
{
    Decompressor d;
    d.Put(z->data(), z->size());
    d.MessageEnd();
    std::string out(static_cast<size_t>(d.MaxRetrievable()), '\0');
    if (!out.empty())
        d.Get(reinterpret_cast<uint8_t*>(&out[0]), out.size());
    return out;
}

std::string sample(const std::string& kind)
{
    if (kind == "empty")
        return std::string();
    if (kind == "one")
        return "x";
    if (kind == "text")
        return std::string(200000, 'a') + "tail";
    std::string noise(1048576, '\0');  // does not compress: stored blocks
    unsigned x = 12345u;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return noise;
}

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace

TEST(Compressor, GzipAndZlibRoundTrip)
{
    for (const char* kind : {"empty", "one", "text", "noise"}) {
        SCOPED_TRACE(kind);
        const std::string in = sample(kind);

        const SecByteBlockPtr gz = Compressor::gzip(bytes(in), in.size());
        ASSERT_GE(gz->size(), 18u);
        EXPECT_EQ((*gz)[0], 0x1f);
        EXPECT_EQ((*gz)[1], 0x8b);
        EXPECT_EQ((*gz)[2], 0x08);  // deflate
        EXPECT_TRUE(inflate<CryptoPP::Gunzip>(gz) == in);

        const SecByteBlockPtr zl = Compressor::zlib(bytes(in), in.size());
        ASSERT_GE(zl->size(), 6u);
        EXPECT_EQ((*zl)[0], 0x78);  // deflate, 32 KiB window
        EXPECT_EQ((((*zl)[0] << 8) | (*zl)[1]) % 31, 0);
        EXPECT_TRUE(inflate<CryptoPP::ZlibDecompressor>(zl) == in);

        auto block = std::make_shared<CryptoPP::SecByteBlock>(bytes(in), in.size());
        EXPECT_TRUE(inflate<CryptoPP::Gunzip>(Compressor::gzip(block)) == in);
        EXPECT_TRUE(inflate<CryptoPP::ZlibDecompressor>(Compressor::zlib(block)) == in);
    }
    EXPECT_LT(Compressor::gzip(bytes(sample("text")), 200004)->size(), 2000u);
}

// Into a reused buffer: the same stream as the one-shot call, whatever the buffer held before.
TEST(Compressor, IntoAReusedBufferGivesTheSameStream)
{
    ByteBuffer gzOut, zlOut;
    for (const char* kind : {"noise", "text", "one", "empty", "noise"}) {
        SCOPED_TRACE(kind);
        const std::string in = sample(kind);
        const SecByteBlockPtr gz = Compressor::gzip(bytes(in), in.size());
        const SecByteBlockPtr zl = Compressor::zlib(bytes(in), in.size());
        const size_t gzLen = Compressor::gzip(bytes(in), in.size(), gzOut);
        const size_t zlLen = Compressor::zlib(bytes(in), in.size(), zlOut);
        ASSERT_EQ(gzLen, gz->size());
        ASSERT_EQ(zlLen, zl->size());
        EXPECT_TRUE(std::equal(gz->begin(), gz->end(), gzOut.data()));
        EXPECT_TRUE(std::equal(zl->begin(), zl->end(), zlOut.data()));
    }
}

// Blocks fed in pieces of 64 KiB (the last one any size) into a buffer that starts too small,
// one compressor for them all: each is the stream a fresh compressor makes of it at once, as the
// buffer grows keeping what it holds. Text after noise must compress again, and a stream left
// unfinished leaves nothing behind.
TEST(Compressor, PiecesIntoAGrowingBufferGiveTheSameStream)
{
    for (const auto format : {DeflateStream::Format::Gzip, DeflateStream::Format::Zlib}) {
        const bool gzip = format == DeflateStream::Format::Gzip;
        DeflateStream z(format);
        for (const char* kind : {"noise", "text", "noise", "empty", "text"}) {
            std::string in = sample(kind);
            in.resize(in.size() + 9, 'x');  // the last piece is short
            const SecByteBlockPtr once = gzip ? Compressor::gzip(bytes(in), in.size()) : Compressor::zlib(bytes(in), in.size());
            for (size_t piece : {size_t(1) << 16, in.size()}) {
                SCOPED_TRACE(std::string(kind) + (gzip ? " gzip" : " zlib") + " pieces of " + std::to_string(piece));
                ByteBuffer out;
                out.reserve(100);
                z.begin(out);
                for (size_t at = 0; at < in.size(); at += piece)
                    z.put(bytes(in) + at, std::min(piece, in.size() - at));
                const size_t n = z.finish();
                ASSERT_EQ(n, once->size());
                EXPECT_TRUE(std::equal(once->begin(), once->end(), out.data()));
            }
        }
        // A stream left unfinished (the file shrank under a block) does not spoil the next one.
        const std::string noise = sample("noise"), text = sample("text");
        ByteBuffer out;
        z.begin(out);
        z.put(bytes(noise), noise.size() / 2);
        z.begin(out);
        z.put(bytes(text), text.size());
        const SecByteBlockPtr once = gzip ? Compressor::gzip(bytes(text), text.size()) : Compressor::zlib(bytes(text), text.size());
        ASSERT_EQ(z.finish(), once->size());
        EXPECT_TRUE(std::equal(once->begin(), once->end(), out.data()));
    }
}
