// Block bodies made from a real file without a server: where each block lies, and that what
// would travel decrypts and inflates back to the file's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>
// Crypto++ puts MD5 under its Weak namespace, which this macro enables; it has to come before
// md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <zlib.h>

#include "TempDir.h"
#include "biz/AppConfig.h"
#include "component/BlockSource.h"
#include "io/MapFile.h"

namespace {

std::string fromHex(const std::string& hex)
{
    std::string out;
    CryptoPP::HexDecoder d;
    d.Put(reinterpret_cast<const CryptoPP::byte*>(hex.data()), hex.size());
    d.MessageEnd();
    // MaxRetrievable counts the decoded bytes waiting, so the buffer is sized to exactly that
    // before Get.
    out.resize(static_cast<size_t>(d.MaxRetrievable()));
    d.Get(reinterpret_cast<CryptoPP::byte*>(&out[0]), out.size());
    return out;
}

std::string md5Hex(const std::string& bytes)
{
    CryptoPP::Weak::MD5 md5;
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    // Lower-case hex, high nibble first, giving 32 characters that compare directly with
    // body.blockMd5.
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (CryptoPP::byte b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Decrypts with Crypto++ (the agent encrypts with OpenSSL), the session key as key and IV.
std::string decrypt(const std::string& algorithm, const std::string& key16, const std::string& cipher)
{
    using namespace CryptoPP;
    const auto* k = reinterpret_cast<const byte*>(key16.data());
    const auto run = [&cipher](StreamTransformation& mode) {
        // PKCS padding is removed while decrypting, so the result has the plain length again.
        StreamTransformationFilter f(mode, nullptr, StreamTransformationFilter::PKCS_PADDING);
        f.Put(reinterpret_cast<const byte*>(cipher.data()), cipher.size());
        f.MessageEnd();
        std::string out(static_cast<size_t>(f.MaxRetrievable()), '\0');
        f.Get(reinterpret_cast<byte*>(&out[0]), out.size());
        return out;
    };
    // Names match ignoring case. Any other name, including an empty one or "aes-cbc", falls
    // through to AES-CBC at the end.
    if (boost::algorithm::iequals(algorithm, "sm4/ecb")) {
        ECB_Mode<SM4>::Decryption d(k, 16);
        return run(d);
    }
    if (boost::algorithm::iequals(algorithm, "aes/ecb")) {
        ECB_Mode<AES>::Decryption d(k, 16);
        return run(d);
    }
    if (boost::algorithm::iequals(algorithm, "sm4") || boost::algorithm::iequals(algorithm, "sm4/cbc")) {
        CBC_Mode<SM4>::Decryption d(k, 16, k);
        return run(d);
    }
    CBC_Mode<AES>::Decryption d(k, 16, k);
    return run(d);
}

// windowBits 15 + 16 reads gzip only, 15 zlib only: a stream of the other kind fails.
bool inflateAll(const std::string& in, bool gzip, std::string& out)
{
    z_stream z{};
    if (inflateInit2(&z, gzip ? 15 + 16 : 15) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    // Each pass drains up to 64 KiB of output; the loop ends on the stream's end or on any error.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    // Success needs both the stream's end and no input left, so bytes trailing the stream fail.
    return rc == Z_STREAM_END && z.avail_in == 0;
}

// Compressible lines with random bytes between them.
std::string mixedContent(size_t n)
{
    std::string s;
    // A fixed seed with xorshift steps makes the content the same on every run.
    unsigned x = 2463534242u;
    for (int line = 0; s.size() < n; ++line) {
        s += "line " + std::to_string(line % 97) + " of a log that repeats itself\n";
        for (int i = 0; i < 8; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s += static_cast<char>(x & 0xFF);
        }
    }
    // The last line is cut, so the content is exactly n bytes long.
    s.resize(n);
    return s;
}

// Copies the len bytes the body points at, which are the bytes that would travel.
std::string wire(const BlockSource::Body& b) { return std::string(reinterpret_cast<const char*>(b.bytes), b.len); }

}  // namespace

TEST(BlockSourceGeometry, BlocksLineUpWithOneBlockSize)
{
    struct Row {
        const char* name;
        int64_t blockSize, lenLoc;
        int32_t index;
        int64_t offset, offsetCry, size, lenLocSec;
    };
    // Expected values follow one rule: offset is index times blockSize, and offsetCry adds 16 per
    // earlier block. size is what is left, up to one block, and lenLocSec adds 16 per block of the
    // file. For the short last block, 2 * 1048576 = 2097152, plus 32 is 2097184, and 2500000 -
    // 2097152 = 402848. In the overflow row, 4768 * 1048576 = 4999610368 passes 2^32, plus 4768 *
    // 16 = 76288; the file's 4769 blocks add 76304.
    const Row rows[] = {
        {"first of three", 1048576, 2500000, 0, 0, 0, 1048576, 2500048},
        {"short last block", 1048576, 2500000, 2, 2097152, 2097184, 402848, 2500048},
        {"file of whole blocks", 1048576, 2097152, 1, 1048576, 1048592, 1048576, 2097184},
        {"past the end", 1048576, 2097152, 2, 2097152, 2097184, 0, 2097184},
        {"empty file", 1048576, 0, 0, 0, 0, 0, 0},
        {"no 32-bit overflow", 1048576, 5000000000LL, 4768, 4999610368LL, 4999686656LL, 389632, 5000076304LL},
        {"off the page grid", 1000000, 2500000, 2, 2000000, 2000032, 500000, 2500048},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto g = BlockSource::geometry(r.blockSize, r.lenLoc, r.index);
        EXPECT_EQ(g.offset, r.offset);
        EXPECT_EQ(g.offsetCry, r.offsetCry);
        EXPECT_EQ(g.size, r.size);
        EXPECT_EQ(g.lenLocSec, r.lenLocSec);
    }
}

// Blocks larger than the pieces they are read, encrypted and compressed in, cut off the
// 16-byte grid, with a short last block.
TEST(BlockSourceBodies, EveryBodyUnwrapsToItsPartOfTheFile)
{
    struct Row {
        const char* name;
        bool encrypt;
        const char* algorithm;
        bool compress;
        const char* type;
    };
    const Row rows[] = {
        {"plain", false, "", false, "gzip"},
        {"AES-CBC, the default for an empty name", true, "", false, "gzip"},
        {"SM4-CBC in upper case", true, "SM4/CBC", false, "gzip"},
        {"SM4 alone is CBC", true, "sm4", false, "gzip"},
        {"AES-ECB", true, "aes/ecb", false, "gzip"},
        {"SM4-ECB", true, "sm4/ecb", false, "gzip"},
        {"gzip", false, "", true, "GZip"},
        {"zip in upper case is zlib", false, "", true, "ZIP"},
        {"deflate sends the bytes unchanged", false, "", true, "deflate"},
        {"AES-CBC then gzip", true, "aes-cbc", true, "gzip"},
        {"SM4-ECB then zlib", true, "sm4/ecb", true, "zip"},
    };
    // The content makes three blocks of 300000, 300000 and 100001 bytes.
    constexpr int64_t B = 300000;
    const std::string content = mixedContent(2 * B + 100001);
    TempDir dir;
    const std::string path = dir.write("file.bin", content);
    const std::string key = "0123456789abcdef0123";  // 20 characters: the first 16 are the key

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AppConfig cfg;
        cfg.security.encrypt = r.encrypt;
        cfg.security.algorithm = r.algorithm;
        cfg.m_key = key;
        cfg.compress.open = r.compress;
        cfg.compress.type = r.type;
        cfg.m_blockMd5 = true;
        // gzip and zip are accepted in any case; deflate sets neither flag, so its bytes are
        // compared untouched.
        const bool gzip = r.compress && boost::algorithm::iequals(r.type, "gzip");
        const bool zlib = r.compress && boost::algorithm::iequals(r.type, "zip");

        Nivora::IO::MapFile mf;
        ASSERT_TRUE(mf.Open(path));
        BlockSource source(mf, B, static_cast<int64_t>(content.size()), cfg);
        std::string back;
        for (int32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            BlockSource::Body body;
            source.prepare(i, body);
            ASSERT_TRUE(body.ready);
            EXPECT_EQ(body.index, i);
            EXPECT_EQ(body.g.offset, i * B);
            EXPECT_EQ(body.g.size, i < 2 ? B : 100001);
            EXPECT_TRUE(source.stillThere(body));
            const std::string sent = wire(body);
            EXPECT_EQ(body.blockMd5, md5Hex(sent));
            // Whenever compression is on, blockSizeCpr is the length on the wire, even for deflate
            // where the bytes are unchanged; otherwise it is 0.
            EXPECT_EQ(body.blockSizeCpr, r.compress ? static_cast<int64_t>(sent.size()) : 0);
            std::string unpacked = sent;
            // Compression wraps the encrypted bytes, so they are inflated first and decrypted
            // second.
            if (gzip || zlib) {
                ASSERT_GE(sent.size(), 2u);
                if (gzip) {
                    EXPECT_EQ(static_cast<unsigned char>(sent[0]), 0x1f);
                    EXPECT_EQ(static_cast<unsigned char>(sent[1]), 0x8b);
                }
                unpacked.clear();
                ASSERT_TRUE(inflateAll(sent, gzip, unpacked));
                if (!r.encrypt) {
                    // Only unencrypted bytes are expected to shrink.
                    EXPECT_LT(sent.size(), unpacked.size());
                }
            }
            std::string plain = unpacked;
            if (r.encrypt) {
                EXPECT_EQ(body.blockSizeCry, static_cast<int64_t>(unpacked.size()));
                // Padding always adds 1 to 16 bytes. A 300000-byte block becomes 300016, and the
                // last block of 100001 (remainder 1) becomes 100016.
                EXPECT_EQ(body.blockSizeCry, body.g.size - body.g.size % 16 + 16);
                // A first 64 bytes unlike the file shows the block really was encrypted.
                EXPECT_NE(unpacked.substr(0, 64), content.substr(static_cast<size_t>(body.g.offset), 64));
                // Only the first 16 of the key's 20 characters are used, as both key and IV.
                plain = decrypt(r.algorithm, key.substr(0, 16), unpacked);
            } else {
                EXPECT_EQ(body.blockSizeCry, 0);
            }
            back += plain;
        }
        // The blocks joined in order must give the whole file, so a gap, an overlap or a wrong
        // offset in any block fails here.
        EXPECT_TRUE(back == content) << "the blocks do not add up to the file";
    }
}

TEST(BlockSourceBodies, StandardVectorsComeOutOfTheFile)
{
    struct Row {
        const char* name;
        bool encrypt;
        const char* algorithm;
        const char* keyHex;
        const char* plainHex;  // the whole file
        const char* wireHex;   // how the travelling bytes begin
        const char* md5;       // of the travelling bytes
    };
    const Row rows[] = {
        // NIST SP 800-38A, F.1.1 ECB-AES128.Encrypt
        {"AES-128 ECB", true, "aes/ecb", "2b7e151628aed2a6abf7158809cf4f3c",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
         nullptr},
        // GB/T 32907-2016, example 1
        {"SM4 ECB", true, "SM4/ECB", "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
         "681edf34d206965e86b3e94f536e4246", nullptr},
        // RFC 1321, appendix A.5
        {"MD5 of abc", false, "", "", "616263", "616263", "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5 of an empty file's one block", false, "", "", "", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string plain = fromHex(r.plainHex);
        const std::string path = dir.write("vector.bin", plain);
        AppConfig cfg;
        cfg.security.encrypt = r.encrypt;
        cfg.security.algorithm = r.algorithm;
        cfg.m_key = fromHex(r.keyHex);
        // MD5 is asked for only in the rows that give one.
        cfg.m_blockMd5 = r.md5 != nullptr;
        Nivora::IO::MapFile mf;
        ASSERT_TRUE(mf.Open(path));
        // A 1048576-byte block holds each small vector file whole, so block 0 is the entire file.
        BlockSource source(mf, 1048576, static_cast<int64_t>(plain.size()), cfg);
        BlockSource::Body body;
        source.prepare(0, body);
        ASSERT_TRUE(body.ready);
        const std::string sent = wire(body);
        const std::string expected = fromHex(r.wireHex);
        // The encrypted vectors are whole multiples of 16 bytes, so padding adds a full 16-byte
        // block. Only the prefix in wireHex is compared, so that extra block is not checked.
        EXPECT_EQ(sent.size(), r.encrypt ? plain.size() + 16 : plain.size());
        EXPECT_TRUE(sent.compare(0, expected.size(), expected) == 0);
        if (r.md5) {
            EXPECT_EQ(body.blockMd5, r.md5);
        }
    }
}

// A block the file no longer holds whole is never ready to travel, nor one past its end; one
// read before the file was cut is found out before it is sent.
TEST(BlockSourceBodies, AFileCutShortHoldsNoBlockPastItsNewEnd)
{
    constexpr int64_t B = 100000;
    TempDir dir;
    const std::string path = dir.writePattern("file.bin", 3 * B);
    AppConfig cfg;
    Nivora::IO::MapFile mf;
    ASSERT_TRUE(mf.Open(path));
    BlockSource source(mf, B, 3 * B, cfg);
    BlockSource::Body first, second, third, past;
    source.prepare(0, first);
    source.prepare(1, second);
    ASSERT_TRUE(first.ready);
    ASSERT_TRUE(second.ready);
    // The file shrinks from 300000 to 150000 bytes. Block 0 (0 to 100000) is still whole, block 1
    // (100000 to 200000) is cut, and block 2 is gone.
    ASSERT_EQ(::truncate(path.c_str(), B + B / 2), 0);

    EXPECT_TRUE(source.stillThere(first));
    EXPECT_FALSE(source.stillThere(second));
    source.prepare(2, third);
    EXPECT_FALSE(third.ready);
    // The cut-off block and the block past the old end report the same code.
    EXPECT_EQ(third.code, 2);
    source.prepare(3, past);
    EXPECT_FALSE(past.ready);
    EXPECT_EQ(past.code, 2);
}

TEST(BlockSourceInOrder, TheBlockAskedForAheadIsReadyWhenAwaited)
{
    constexpr int64_t B = 65536;
    TempDir dir;
    const std::string path = dir.writePattern("file.bin", 3 * B);
    const std::string content = TempDir::readAll(path);
    AppConfig cfg;
    Nivora::IO::MapFile mf;
    ASSERT_TRUE(mf.Open(path));
    BlockSource source(mf, B, 3 * B, cfg);

    // Block 0 goes into the body inOrder gives for index 0, as the block on its way.
    source.prepare(0, source.inOrder(0));
    // Without a prior prepareAhead, awaitAhead returns false at once rather than waiting.
    EXPECT_FALSE(source.awaitAhead());  // nothing asked for
    source.prepareAhead(1);
    ASSERT_TRUE(source.awaitAhead());
    // After awaitAhead, inOrder(1) gives the block prepared ahead; block 0's body is a separate
    // one.
    const BlockSource::Body& next = source.inOrder(1);
    ASSERT_TRUE(next.ready);
    EXPECT_EQ(next.index, 1);
    EXPECT_TRUE(wire(next) == content.substr(B, B));
    EXPECT_EQ(source.inOrder(0).index, 0);  // the block on its way is left alone

    source.prepareAhead(2);
    // dropAhead discards the pending block, so the next awaitAhead finds nothing to wait for.
    source.dropAhead();
    EXPECT_FALSE(source.awaitAhead());
}
