// Digest texts against published vectors, and the choice of algorithm by name.
#include "md5/DataCrypto.h"
#include "md5/Md5Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Creates the algorithm by name and feeds the data in pieces of piece bytes. A piece of 0 means a
// single update. Empty data makes no update call at all, so the digest is that of nothing fed.
std::string digestOf(const std::string& tp, const std::string& data, size_t piece = 0)
{
    auto d = DataCrypto::create(tp);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    if (piece == 0)
        piece = data.size() ? data.size() : 1;
    // The last piece is whatever is left: in 7-byte pieces "message digest" goes in as 7 + 7, and
    // "abc" as a single 3.
    for (size_t at = 0; at < data.size(); at += piece)
        d->update(p + at, std::min(piece, data.size() - at));
    return d->toString();
}
}  // namespace

TEST(DataCrypto, PublishedVectors)
{
    struct Case { const char* tp; std::string data; const char* digest; };
    const Case cases[] = {
        // RFC 1321, appendix A.5
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // CRC-32 check value of the CRC catalogue; upper case, no leading zeros.
        {"crc", "123456789", "CBF43926"},
        {"crc", "a", "E8B7BE43"},
        {"crc", "k25", "6D81"},
        {"crc", "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tp) + " of " + c.data.substr(0, 20));
        EXPECT_EQ(digestOf(c.tp, c.data), c.digest);
        // Feeding in 7-byte pieces must give the same text as one update.
        EXPECT_EQ(digestOf(c.tp, c.data, 7), c.digest) << "fed in pieces";
    }
}

TEST(DataCrypto, AlgorithmChosenByName)
{
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // The CRC-32 of "abc" in the same upper-case form.
    const std::string crc = "352441C2";
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    struct Case { const char* name; const std::string& digest; };
    // "sha1" and "crc" are matched in any letter case. Every other name, including sha256, the
    // empty name and "sha1" with a trailing space, falls back to md5.
    const Case cases[] = {
        {"SHA1", sha1}, {"Sha1", sha1}, {"sha1", sha1}, {"crc", crc}, {"CRC", crc},
        {"md5", md5},   {"MD5", md5},   {"sha256", md5}, {"", md5},   {"sha1 ", md5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(digestOf(c.name, "abc"), c.digest);
    }
}

TEST(Md5Crypto, OneShotBlockDigest)
{
    const std::string abc = "abc";
    // The block holds a copy of the three bytes of "abc".
    auto block = std::make_shared<CryptoPP::SecByteBlock>(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(Md5Crypto::calc(block), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Crypto::calc(block), "900150983cd24fb0d6963f7d28e17f72") << "no state kept between calls";
    EXPECT_EQ(Md5Crypto::calc(std::make_shared<CryptoPP::SecByteBlock>()), "d41d8cd98f00b204e9800998ecf8427e");
    // A null block and an empty block both give the MD5 of empty input.
    EXPECT_EQ(Md5Crypto::calc(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
}
