// The run-keyed block cipher against published vectors, and PKCS#7 round trips through an
// independent implementation (Crypto++).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>

#include "utils/BlockCipher.h"

namespace {

using Algorithm = BlockCipher::Algorithm;

// Turns hex text into raw bytes through a Crypto++ pipeline. The source pumps all input during
// construction (the true argument) and owns the decoder and sink it is handed, so nothing here is
// freed by hand. An empty text gives an empty result, which the vector table uses for ECB rows
// that have no IV.
std::string unhex(const std::string& h)
{
    std::string out;
    CryptoPP::StringSource(h, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

// The false argument turns off the encoder's uppercase default, so the lowercase hex it makes
// compares directly against the lowercase vector texts.
std::string hex(const std::string& b)
{
    std::string out;
    CryptoPP::StringSource(b, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

// Views the string's storage as bytes without copying, so the pointer is valid only while the
// string lives and is not changed.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Sizes the output with cipherLen before encrypting, then checks that the count encrypt reports
// fills it exactly. Every caller therefore gets a string holding the whole cipher text, padding
// block included.
std::string encrypt(BlockCipher& c, const std::string& plain)
{
    std::string out(BlockCipher::cipherLen(plain.size()), '\0');
    const size_t n = c.encrypt(bytes(plain), plain.size(), reinterpret_cast<uint8_t*>(&out[0]));
    EXPECT_EQ(n, out.size());
    return out;
}

// Decrypts with the given Crypto++ mode. PKCS_PADDING makes the filter check and strip the
// padding, so a wrong key, IV or pad raises an exception instead of returning bytes.
template <class Mode>
std::string decryptWith(const std::string& ct, const std::string& key16, const std::string& iv16)
{
    typename Mode::Decryption dec;
    // An empty IV selects SetKey, the form the ECB modes take. CBC callers must pass exactly 16 IV
    // bytes.
    if (iv16.empty())
        dec.SetKey(bytes(key16), key16.size());
    else
        dec.SetKeyWithIV(bytes(key16), key16.size(), bytes(iv16));
    std::string out;
    CryptoPP::StringSource(ct, true,
                           new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::StringSink(out),
                                                                    CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

// Crypto++ decrypts and checks the padding; ECB takes no IV.
std::string decrypt(Algorithm a, const std::string& ct, const std::string& key16, const std::string& iv16)
{
    switch (a) {
    case Algorithm::Aes128Cbc:
        return decryptWith<CryptoPP::CBC_Mode<CryptoPP::AES>>(ct, key16, iv16);
    case Algorithm::Aes128Ecb:
        return decryptWith<CryptoPP::ECB_Mode<CryptoPP::AES>>(ct, key16, std::string());
    case Algorithm::Sm4Cbc:
        return decryptWith<CryptoPP::CBC_Mode<CryptoPP::SM4>>(ct, key16, iv16);
    case Algorithm::Sm4Ecb:
        return decryptWith<CryptoPP::ECB_Mode<CryptoPP::SM4>>(ct, key16, std::string());
    }
    // Reached only for a value outside the four enumerators. The empty result then fails any
    // comparison against real plain text.
    return std::string();
}

// Gives the label used in SCOPED_TRACE messages only.
const char* nameOf(Algorithm a)
{
    switch (a) {
    case Algorithm::Aes128Cbc:
        return "AES-128-CBC";
    case Algorithm::Aes128Ecb:
        return "AES-128-ECB";
    case Algorithm::Sm4Cbc:
        return "SM4-CBC";
    case Algorithm::Sm4Ecb:
        return "SM4-ECB";
    }
    return "?";
}

// Lists the algorithms every round-trip test loops over. An enumerator missing here, or from the
// two switches above, is not covered by those tests.
const Algorithm kAll[] = {Algorithm::Aes128Cbc, Algorithm::Aes128Ecb, Algorithm::Sm4Cbc, Algorithm::Sm4Ecb};

}  // namespace

// FIPS-197 appendix C.1, SP 800-38A F.1.1 and F.2.1, GB/T 32907-2016 appendix A example 1.
// The vectors are whole blocks: the cipher text starts with them and ends with one padding block.
TEST(BlockCipher, PublishedVectors)
{
    struct Row {
        const char* name;
        Algorithm algorithm;
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    };
    // Holds four blocks of plain text shared by the ECB and CBC rows, so both modes are checked on
    // the same input.
    const char* const sp800Plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const Row rows[] = {
        {"FIPS-197 C.1", Algorithm::Aes128Ecb, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"SP 800-38A F.1.1", Algorithm::Aes128Ecb, "2b7e151628aed2a6abf7158809cf4f3c", "", sp800Plain,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"SP 800-38A F.2.1", Algorithm::Aes128Cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         sp800Plain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"GB/T 32907 A.1 ECB", Algorithm::Sm4Ecb, "0123456789abcdeffedcba9876543210", "",
         "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
        // A zero IV makes the first CBC block the plain SM4 block.
        {"GB/T 32907 A.1 CBC, zero IV", Algorithm::Sm4Cbc, "0123456789abcdeffedcba9876543210",
         "00000000000000000000000000000000", "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // For ECB rows, unhex("") gives an empty IV, and the cipher is built with that empty IV.
        const std::string key = unhex(r.key), iv = unhex(r.iv), plain = unhex(r.plain);
        BlockCipher c(r.algorithm, key, iv);
        const std::string ct = encrypt(c, plain);
        // Whole-block input always gains exactly one 16-byte padding block. For example, 64 bytes
        // of plain text give 80.
        ASSERT_EQ(ct.size(), plain.size() + 16);
        // Compares only the first plain.size() bytes against the vector, because the vectors do
        // not include the trailing padding block. The decrypt below checks that block instead.
        EXPECT_EQ(hex(ct.substr(0, plain.size())), r.cipher);
        // ECB rows get a zero IV only so that the argument is well formed; decrypt drops it for
        // the ECB modes.
        EXPECT_EQ(decrypt(r.algorithm, ct, key, iv.empty() ? std::string(16, '\0') : iv), plain);
    }
}

// GB/T 32907-2016 appendix A example 2: the sample block encrypted 1,000,000 times.
TEST(BlockCipher, Sm4MillionRounds)
{
    // Serves both as the key and as the first input block, since the loop starts from block = key.
    const std::string key = unhex("0123456789abcdeffedcba9876543210");
    BlockCipher c(Algorithm::Sm4Ecb, key, std::string());
    std::string block = key;
    // Needs 32 bytes because encrypting 16 bytes also writes a padding block. Only the first 16
    // bytes, the data block, are carried into the next round.
    uint8_t out[32];
    // Feeds each round the previous round's first cipher block, so a wrong result at any round
    // changes the final value. The test relies on each encrypt call starting afresh on the reused
    // cipher.
    for (int i = 0; i < 1000000; ++i) {
        c.encrypt(bytes(block), 16, out);
        block.assign(reinterpret_cast<const char*>(out), 16);
    }
    EXPECT_EQ(hex(block), "595298c7c6fd271f0402f804c33d3f66");
}

// Every padding length, in place and not, and a cipher reused for block after block gives what a
// fresh one gives: each block starts again from the IV.
TEST(BlockCipher, Pkcs7RoundTrips)
{
    // Covers empty input, lengths just under, at and over one and two blocks, and large inputs.
    // The last length, 1048576 + 3, ends partway through a block.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 100, 4095, 65536, 1048576 + 3};
    const std::string key = "0123456789ABCDEF", iv = "fedcba9876543210";
    for (Algorithm a : kAll) {
        // Reuses one cipher across every length. The fresh cipher below must give the same bytes,
        // which holds only if each encrypt call restarts from the IV.
        BlockCipher reused(a, key, iv);
        for (size_t len : lengths) {
            SCOPED_TRACE(std::string(nameOf(a)) + " " + std::to_string(len));
            std::string plain(len, '\0');
            for (size_t i = 0; i < len; ++i)
                plain[i] = static_cast<char>(i * 7 + len);
            const std::string ct = encrypt(reused, plain);
            // PKCS#7 always adds 1 to 16 bytes. A length of 0 or 15 gives 16, and 16 or 17 gives
            // 32.
            ASSERT_EQ(ct.size(), len + 16 - len % 16);
            EXPECT_EQ(decrypt(a, ct, key, iv), plain);

            BlockCipher fresh(a, key, iv);
            // Sizes the buffer to the cipher length so that encrypting in place has room for the
            // padding.
            std::vector<uint8_t> inPlace(BlockCipher::cipherLen(len));
            std::copy(plain.begin(), plain.end(), inPlace.begin());
            // Passes the same pointer as input and output, which checks that encrypting over the
            // input gives the bytes of the separate-buffer run.
            ASSERT_EQ(fresh.encrypt(inPlace.data(), len, inPlace.data()), ct.size());
            EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), bytes(ct)));
        }
    }
}

// A message fed in pieces, each piece encrypted in place, is the message encrypted at once:
// pieces that are not whole cipher blocks are held back and carried into the next.
TEST(BlockCipher, PiecesMakeTheSameCipherText)
{
    const std::string key = "0123456789ABCDEF", iv = "fedcba9876543210";
    // 200003 is 12500 × 16 + 3, so the message ends partway through a block.
    std::string plain(200003, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 13 + 5);
    struct Row {
        size_t piece;
        bool inPlace;  // allowed while every piece but the last is whole cipher blocks
    };
    // Pieces of 65536 and 16 are whole blocks, so output never runs ahead of input, and 200003 is
    // a single piece. Pieces of 1, 1000 (62 × 16 + 8) and 65537 leave remainders, so update can
    // emit bytes held from earlier pieces and needs a separate output buffer.
    const Row rows[] = {{65536, true}, {16, true}, {200003, true}, {1, false}, {1000, false}, {65537, false}};
    for (Algorithm a : kAll) {
        BlockCipher whole(a, key, iv);
        const std::string expected = encrypt(whole, plain);
        // Uses one cipher for all rows, so begin() at the start of each row must discard any bytes
        // held back from the previous row.
        BlockCipher pieces(a, key, iv);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(nameOf(a)) + " pieces of " + std::to_string(r.piece));
            std::string got;
            // Gives each buffer 16 spare bytes because update may return up to 15 held bytes more
            // than the n it was given.
            std::vector<uint8_t> buf(r.piece + 16), other(r.piece + 16);
            pieces.begin();
            for (size_t at = 0; at < plain.size(); at += r.piece) {
                const size_t n = std::min(r.piece, plain.size() - at);
                std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
                uint8_t* out = r.inPlace ? buf.data() : other.data();
                const size_t m = pieces.update(buf.data(), n, out);
                // A call can release at most the bytes held from before (under 16) plus its own
                // piece.
                ASSERT_LE(m, n + 15);
                got.append(reinterpret_cast<const char*>(out), m);
            }
            // finish writes the held-back tail plus the padding into buf, and its return value is
            // the number of bytes to append.
            got.append(reinterpret_cast<const char*>(buf.data()), pieces.finish(buf.data()));
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

// Key and IV texts are cut or zero-filled to 16 bytes, as the session key always was.
TEST(BlockCipher, KeyTextsAreCutOrZeroFilled)
{
    // key and iv hold the texts as given; key16 and iv16 hold the exact bytes an independent
    // decryption must use.
    struct Row {
        std::string key, iv, key16, iv16;
    };
    const Row rows[] = {
        {"", "", std::string(16, '\0'), std::string(16, '\0')},
        {"abc", "xy", "abc" + std::string(13, '\0'), "xy" + std::string(14, '\0')},
        {"0123456789ABCDEFGHIJ", "0123456789abcdefghij", "0123456789ABCDEF", "0123456789abcdef"},
    };
    const std::string plain = "some block bytes that span more than one cipher block";
    for (Algorithm a : kAll)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(nameOf(a)) + " key " + r.key);
            BlockCipher c(a, r.key, r.iv);
            // Decryption with the explicit 16-byte forms succeeds only if the cipher cut or filled
            // the texts exactly that way. Otherwise the padding check raises or the text differs.
            EXPECT_EQ(decrypt(a, encrypt(c, plain), r.key16, r.iv16), plain);
        }
}

TEST(BlockCipher, AlgorithmNames)
{
    struct Row {
        const char* name;
        Algorithm algorithm;
    };
    // Matching ignores case, as "SM4/ECB" and "Sm4/Cbc" show. A name without a mode means CBC, and
    // an empty or unknown name such as "des" falls back to AES-128-CBC.
    const Row rows[] = {
        {"sm4/ecb", Algorithm::Sm4Ecb}, {"SM4/ECB", Algorithm::Sm4Ecb}, {"aes/ecb", Algorithm::Aes128Ecb},
        {"sm4", Algorithm::Sm4Cbc},     {"Sm4/Cbc", Algorithm::Sm4Cbc}, {"aes", Algorithm::Aes128Cbc},
        {"aes/cbc", Algorithm::Aes128Cbc}, {"", Algorithm::Aes128Cbc}, {"des", Algorithm::Aes128Cbc},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BlockCipher::byName(r.name), r.algorithm);
    }
}
