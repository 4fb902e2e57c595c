// Text ciphers and encodings: published MD5, Base64 and CRC-32 vectors, AES-CBC text forms.
#include <gtest/gtest.h>

#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "utils/Encoder.h"

namespace {

// Independent AES-128-CBC of a text zero-filled to 16, with explicit 16-byte key and IV.
std::string referenceAesCbcBase64(std::string txt, const std::string& key16, const std::string& iv16)
{
    // Rounds the text up to a multiple of 16 with zeros, so 20 characters become 32 and empty
    // stays empty.
    txt.resize((txt.size() + 15) / 16 * 16, '\0');
    // Reads 16 bytes from each of key16 and iv16, so both must hold at least that many.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(reinterpret_cast<const uint8_t*>(key16.data()), 16,
                                                      reinterpret_cast<const uint8_t*>(iv16.data()));
    std::string out;
    // NO_PADDING applies because the text is already whole blocks; the false argument stops the
    // Base64 encoder from breaking lines.
    CryptoPP::StringSource(txt, true,
                           new CryptoPP::StreamTransformationFilter(
                               enc, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false),
                               CryptoPP::StreamTransformationFilter::NO_PADDING));
    return out;
}

}  // namespace

TEST(Encoder, Md5Rfc1321Suite)
{
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The second argument selects uppercase hex.
        EXPECT_EQ(Encoder::md5(c.in, false), c.want);
        // Derives the uppercase expectation from the lowercase vector.
        std::string upper = c.want;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(Encoder::md5(c.in, true), upper);
    }
    EXPECT_EQ(Encoder::md5(std::string("a\0b", 3), false), Encoder::md5(std::string("a\0b", 3), false));
    // "a\0b" hashes differently from "a", so md5 reads the whole std::string rather than stopping
    // at the zero byte.
    EXPECT_NE(Encoder::md5(std::string("a\0b", 3), false), Encoder::md5("a", false));
}

TEST(Encoder, Base64Rfc4648Section10)
{
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Encoder::base64_encode(c.in), c.want);
    }
}

TEST(Encoder, Base64StopsAtZeroAndNeverBreaksLines)
{
    // The char-pointer form stops at the first zero, so only "ab" is encoded, giving "YWI=".
    const char buf[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    EXPECT_EQ(Encoder::base64_encode(buf), "YWI=");
    // A null pointer gives an empty string.
    EXPECT_EQ(Encoder::base64_encode(nullptr), "");
    const std::string longText(300, 'x');
    const std::string b64 = Encoder::base64_encode(longText.c_str());
    // 300 bytes form 100 groups of three, giving 400 characters with no '='.
    EXPECT_EQ(b64.size(), 400u);
    EXPECT_EQ(b64.find('\n'), std::string::npos);
}

TEST(Encoder, Base64OfEveryByteValueAndLengthIsTheCipherLibrarysText)
{
    // Every non-zero byte value, in texts whose lengths end on each of the three groupings.
    std::string all;
    // Starts at 1 because the char-pointer input would end at a zero byte.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    for (size_t len = 0; len <= all.size(); ++len) {
        // Takes suffixes of every length from 0 to 255, so the length mod 3 takes all three
        // values.
        const std::string text = all.substr(all.size() - len);
        std::string want;
        CryptoPP::StringSource(text, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(want), false));
        SCOPED_TRACE(len);
        ASSERT_EQ(Encoder::base64_encode(text.c_str()), want);
    }
}

TEST(Encoder, CrcTextIsLeastSignificantByteFirst)
{
    struct Case {
        const char* in;
        // Lists the expected text, which is the four CRC bytes lowest first in lowercase hex:
        // CBF43926 becomes 26 39 f4 cb.
        const char* want;  // CRC-32 value in the usual notation, for reference
        const char* text;
    };
    const Case cases[] = {
        {"", "00000000", "00000000"},
        {"123456789", "CBF43926", "2639f4cb"},
        {"a", "E8B7BE43", "43beb7e8"},
        {"The quick brown fox jumps over the lazy dog", "414FA339", "39a34f41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Encoder::crc(c.in), c.text);
    }
    // Keeps leading zeros, so the text is always 8 hex digits.
    EXPECT_EQ(Encoder::crc(std::string("\0", 1)).size(), 8u);
}

TEST(Encoder, AesCbcTextRoundTripWithZeroPadding)
{
    const std::string key = "0123456789ABCDEF";
    const std::string iv = "FEDCBA9876543210";
    const std::string text32 = "0123456789abcdef0123456789abcdef";

    // The last argument 1 gives zero padding here. 32 bytes give 44 Base64 characters, ending in a
    // single '='.
    const std::string enc = Encoder::aes_cbc_encode(text32, iv, key, "base64", 1);
    EXPECT_EQ(enc.size(), 44u);
    EXPECT_EQ(enc.back(), '=');
    EXPECT_NE(enc[42], '=');
    EXPECT_EQ(enc, referenceAesCbcBase64(text32, key, iv));
    EXPECT_EQ(Encoder::aes_cbc_decode(enc, iv, key, "base64", 1), text32);
    // Encoding names are matched without regard to case.
    EXPECT_EQ(Encoder::aes_cbc_encode(text32, iv, key, "BASE64", 1), enc);
    EXPECT_EQ(Encoder::aes_cbc_decode(enc, iv, key, "Base64", 1), text32);

    const std::string text20 = "twenty characters!!!";
    ASSERT_EQ(text20.size(), 20u);
    const std::string enc20 = Encoder::aes_cbc_encode(text20, iv, key, "base64", 1);
    // 20 characters are filled to 32 bytes, so the output is again 44 characters.
    EXPECT_EQ(enc20.size(), 44u);  // 32 ciphertext bytes
    EXPECT_EQ(enc20, referenceAesCbcBase64(text20, key, iv));
    // Zero padding cannot be told apart from data, so the decode returns the 12 filled zero bytes
    // too.
    EXPECT_EQ(Encoder::aes_cbc_decode(enc20, iv, key, "base64", 1), text20 + std::string(12, '\0'));

    // Empty text gives empty output, with no block at all.
    EXPECT_EQ(Encoder::aes_cbc_encode("", iv, key, "base64", 1), "");
}

TEST(Encoder, AesCbcTextHexForm)
{
    const std::string key = "k", iv = "i";
    const std::string text = "hexadecimal output please";
    const std::string enc = Encoder::aes_cbc_encode(text, iv, key, "hex", 1);
    // 25 characters are filled to 32 bytes, which give 64 uppercase hex digits.
    ASSERT_EQ(enc.size(), 64u);
    EXPECT_EQ(enc.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // A name other than base64 is read as hex here, so "anything" decodes the hex text.
    EXPECT_EQ(Encoder::aes_cbc_decode(enc, iv, key, "anything", 1), text + std::string(7, '\0'));

    const std::string b64 = Encoder::aes_cbc_encode(text, iv, key, "base64", 1);
    // Both text forms carry the same cipher bytes, so they decode alike.
    EXPECT_EQ(Encoder::aes_cbc_decode(b64, iv, key, "base64", 1), Encoder::aes_cbc_decode(enc, iv, key, "hex", 1));
}

TEST(Encoder, AesCbcTextKeyNormalisation)
{
    struct Case {
        std::string key;
        std::string key16;
    };
    const Case cases[] = {
        {"", std::string(16, '\0')},
        {"abc", "abc" + std::string(13, '\0')},
        {"0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
    };
    const std::string text = "a text to protect with the session key";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Uses the same text as IV and key, as the session does.
        const std::string enc = Encoder::aes_cbc_encode(text, c.key, c.key, "base64", 1);
        EXPECT_EQ(enc, referenceAesCbcBase64(text, c.key16, c.key16));
        // Passes the already-normalised 16-byte forms, which must give the same result as the raw
        // texts.
        const std::string dec = Encoder::aes_cbc_decode(enc, c.key16, c.key16, "base64", 1);
        // Cuts off the zero padding at the first zero byte, which works because the text contains
        // none.
        EXPECT_EQ(dec.substr(0, dec.find('\0')), text);
    }
}

TEST(Encoder, AesCbcDecodeOfPartialBlockThrows)
{
    // Ten raw bytes in Base64 are less than one cipher block.
    const std::string tenBytes = Encoder::base64_encode("0123456789");
    try {
        Encoder::aes_cbc_decode(tenBytes, "iv", "key", "base64", 1);
        FAIL() << "no error raised";
    } catch (const CryptoPP::InvalidCiphertext& e) {
        EXPECT_NE(std::string(e.what()).find("ciphertext length is not a multiple of block size"), std::string::npos);
    }
}

// Characters outside the alphabet are skipped, so stray blanks or line breaks do not matter.
TEST(Encoder, AesCbcDecodeSkipsForeignCharacters)
{
    const std::string text32(32, 'z');
    std::string enc = Encoder::aes_cbc_encode(text32, "iv", "key", "base64", 1);
    // Inserts a line break and a blank into the middle of the Base64 text.
    enc.insert(10, "\n ");
    EXPECT_EQ(Encoder::aes_cbc_decode(enc, "iv", "key", "base64", 1), text32);
}

TEST(Encoder, AesCbcPkcsPaddingAddsABlock)
{
    const std::string text32(32, 'q');
    // Mode 2 uses PKCS padding: 32 bytes gain a whole block, and 48 bytes give 64 Base64
    // characters.
    const std::string enc = Encoder::aes_cbc_encode(text32, "iv", "key", "base64", 2);
    EXPECT_EQ(enc.size(), 64u);  // 48 bytes
    // The padding is stripped, so the exact text comes back without trailing zeros.
    EXPECT_EQ(Encoder::aes_cbc_decode(enc, "iv", "key", "base64", 2), text32);
}
