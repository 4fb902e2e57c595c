// Block ciphers against published vectors, PKCS#7 lengths and key normalisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/queue.h>
#include <cryptopp/sm4.h>

#include "utils/CryptoUtils.h"

namespace {

// Decodes hex text into raw bytes; the source runs the whole pipeline during construction and owns
// the decoder and sink.
std::string unhex(const std::string& h)
{
    std::string out;
    CryptoPP::StringSource(h, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

// Gives lowercase hex of a block, so it matches the lowercase vector texts.
std::string hex(const SecByteBlockPtr& b)
{
    std::string out;
    CryptoPP::StringSource(b->data(), b->size(), true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Independent decryption with an explicit 16-byte key; PKCS#7 is checked and stripped here.
template <class Mode>
std::string decrypt(const SecByteBlockPtr& ct, const std::string& key16, const std::string& iv16 = std::string())
{
    // An empty IV selects SetKey for the ECB modes; CBC needs exactly 16 IV bytes.
    typename Mode::Decryption dec;
    if (iv16.empty())
        dec.SetKey(bytes(key16), key16.size());
    else
        dec.SetKeyWithIV(bytes(key16), key16.size(), bytes(iv16));
    std::string out;
    // PKCS_PADDING checks and strips the pad, so a wrong key, IV or pad raises instead of
    // returning bytes.
    CryptoPP::StringSource(ct->data(), ct->size(), true,
                           new CryptoPP::StreamTransformationFilter(dec, new CryptoPP::StringSink(out),
                                                                    CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

}  // namespace

TEST(CryptoUtils, AesEcbFips197AppendixC1)
{
    const std::string key = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string pt = unhex("00112233445566778899aabbccddeeff");
    // The key text is already 16 bytes, so normalisation leaves it unchanged.
    const SecByteBlockPtr ct = CryptoUtils::aes_ecb_encode(bytes(pt), pt.size(), key);
    // One plain block plus a full padding block gives 32 bytes.
    ASSERT_EQ(ct->size(), 32u);
    // Compares only the first 32 hex digits, the data block; the padding block is checked by the
    // decrypt below.
    EXPECT_EQ(hex(ct).substr(0, 32), "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(decrypt<CryptoPP::ECB_Mode<CryptoPP::AES>>(ct, key), pt);
}

TEST(CryptoUtils, AesCbcSp80038aF21)
{
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string pt = unhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // Passes the IV before the key.
    const SecByteBlockPtr ct = CryptoUtils::aes_cbc_pkcs(bytes(pt), pt.size(), iv, key);
    // 64 bytes of data plus one 16-byte padding block gives 80.
    ASSERT_EQ(ct->size(), 80u);
    // The first 128 hex digits cover the four data blocks.
    EXPECT_EQ(hex(ct).substr(0, 128),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::AES>>(ct, key, iv), pt);
}

TEST(CryptoUtils, Sm4StandardVector)
{
    const std::string kp = unhex("0123456789abcdeffedcba9876543210");
    // Uses the same 16 bytes as both plain text and key text.
    const SecByteBlockPtr ecb = CryptoUtils::sm4_ecb_encode(bytes(kp), kp.size(), kp);
    ASSERT_EQ(ecb->size(), 32u);
    EXPECT_EQ(hex(ecb).substr(0, 32), "681edf34d206965e86b3e94f536e4246");
    EXPECT_EQ(decrypt<CryptoPP::ECB_Mode<CryptoPP::SM4>>(ecb, kp), kp);

    // An empty IV text is 16 zero bytes, so the first CBC block equals the ECB one.
    const SecByteBlockPtr cbc = CryptoUtils::sm4_cbc_encode(bytes(kp), kp.size(), "", kp);
    ASSERT_EQ(cbc->size(), 32u);
    EXPECT_EQ(hex(cbc).substr(0, 32), "681edf34d206965e86b3e94f536e4246");
    // Decryption with an explicit all-zero IV confirms that the empty IV text became zero bytes.
    EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::SM4>>(cbc, kp, std::string(16, '\0')), kp);
}

TEST(CryptoUtils, Pkcs7OutputLengths)
{
    struct Case {
        size_t in;
        size_t out;
    };
    // The output is the input rounded down to a multiple of 16, plus 16. For example, 100 gives 96
    // + 16 = 112, and 131072 gives 131088.
    const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}, {131072, 131088}, {1048576, 1048592}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string data(c.in, '\x42');
        // One-character texts force zero filling. The decryption below spells out the filled
        // bytes.
        const std::string key = "k", iv = "i";
        EXPECT_EQ(CryptoUtils::aes_ecb_encode(bytes(data), data.size(), key)->size(), c.out);
        EXPECT_EQ(CryptoUtils::aes_cbc_pkcs(bytes(data), data.size(), iv, key)->size(), c.out);
        EXPECT_EQ(CryptoUtils::sm4_ecb_encode(bytes(data), data.size(), key)->size(), c.out);
        const SecByteBlockPtr sm4 = CryptoUtils::sm4_cbc_encode(bytes(data), data.size(), iv, key);
        EXPECT_EQ(sm4->size(), c.out);
        // Spells out the key as "k" followed by fifteen zero bytes, and the IV likewise.
        EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::SM4>>(sm4, "k" + std::string(15, '\0'), "i" + std::string(15, '\0')),
                  data);
    }
}

TEST(CryptoUtils, KeyNormalisation)
{
    struct Case {
        std::string text;
        std::string key16;
    };
    const Case cases[] = {
        {"", std::string(16, '\0')},
        {"abc", "abc" + std::string(13, '\0')},
        {"12345678", "12345678" + std::string(8, '\0')},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
        {"0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
    };
    const std::string data = "some block bytes that span more than one cipher block";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Builds the key the way the encoders are checked to do, with the length argument fixing
        // the size.
        const SecByteBlockPtr k = CryptoUtils::toKey(c.text, 16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->data()), k->size()), c.key16);

        // The same text as key and IV, as the session uses it; checked by decrypting with explicit bytes.
        EXPECT_EQ(decrypt<CryptoPP::ECB_Mode<CryptoPP::AES>>(CryptoUtils::aes_ecb_encode(bytes(data), data.size(), c.text),
                                                             c.key16),
                  data);
        // Uses the same text as both IV and key, so the expected bytes are key16 for both.
        EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::AES>>(
                      CryptoUtils::aes_cbc_pkcs(bytes(data), data.size(), c.text, c.text), c.key16, c.key16),
                  data);
        EXPECT_EQ(decrypt<CryptoPP::ECB_Mode<CryptoPP::SM4>>(CryptoUtils::sm4_ecb_encode(bytes(data), data.size(), c.text),
                                                             c.key16),
                  data);
    }
    // The length argument sets the size in both directions: "abcdef" is cut to 4 bytes and "ab" is
    // filled out to 32.
    EXPECT_EQ(CryptoUtils::toKey("abcdef", 4)->size(), 4u);
    EXPECT_EQ(CryptoUtils::toKey("ab", 32)->size(), 32u);
}

TEST(CryptoUtils, CbcUsesIvThenKey)
{
    // Uses two whole blocks of data.
    const std::string data(32, 'x');
    // Uses distinct IV and key texts, so passing them in swapped order would make the decryption
    // below fail.
    const SecByteBlockPtr a = CryptoUtils::aes_cbc_pkcs(bytes(data), data.size(), "iv-text", "key-text");
    // "key-text" is 8 characters plus 8 zero bytes; "iv-text" is 7 characters plus 9.
    const std::string key16 = "key-text" + std::string(8, '\0');
    const std::string iv16 = "iv-text" + std::string(9, '\0');
    EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::AES>>(a, key16, iv16), data);
    const SecByteBlockPtr s = CryptoUtils::sm4_cbc_encode(bytes(data), data.size(), "iv-text", "key-text");
    EXPECT_EQ(decrypt<CryptoPP::CBC_Mode<CryptoPP::SM4>>(s, key16, iv16), data);
}

TEST(CryptoUtils, Aligned16)
{
    struct Case {
        std::string in;
        size_t len;
    };
    // Pads with zeros up to a multiple of 16. Empty input stays empty, unlike the PKCS#7 lengths,
    // and 17 or 20 bytes give 32.
    const Case cases[] = {{"", 0}, {"a", 16}, {std::string(16, 'b'), 16}, {std::string(17, 'c'), 32}, {std::string(20, 'd'), 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        const SecByteBlockPtr b = CryptoUtils::aligned16(c.in);
        ASSERT_EQ(b->size(), c.len);
        const std::string got(reinterpret_cast<const char*>(b->data()), b->size());
        // Expects the input followed by the zero fill.
        EXPECT_EQ(got, c.in + std::string(c.len - c.in.size(), '\0'));
    }
}

TEST(CryptoUtils, ToBlockDrainsTheQueue)
{
    CryptoPP::ByteQueue q;
    const std::string text = "queued bytes";
    q.Put(bytes(text), text.size());
    const SecByteBlockPtr b = CryptoUtils::toBlock(q);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data()), b->size()), text);
    // Reading through toBlock removes the bytes from the queue.
    EXPECT_EQ(q.MaxRetrievable(), 0u);
    // A second call on the drained queue gives an empty block, not an error.
    EXPECT_EQ(CryptoUtils::toBlock(q)->size(), 0u);
}
