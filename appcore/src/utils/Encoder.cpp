/*
 * Wraps Crypto++ and Boost in string-in, string-out helpers: AES-CBC with a hex or Base64 text
 * form, MD5 as hex, Base64, and CRC-32 as hex. Each cipher and encoder is built on the stack for
 * one call, fed its whole input through run(), and emptied back into a std::string, so calls share
 * no state. Encoding runs the cipher and then the text form; decoding runs them in the reverse
 * order.
 */
#include "utils/Encoder.h"

#include <cstdint>
#include <cstring>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/crc.hpp>

// This has to come before the Crypto++ headers, because the library declares MD5 in its Weak
// namespace only when this macro is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

#include "utils/CryptoUtils.h"

namespace {

using Padding = CryptoPP::BlockPaddingSchemeDef::BlockPaddingScheme;

// The range check against the enum's first and last values keeps the cast below within declared
// schemes, so -1 or 9 behave as the default.
Padding toScheme(int padding)
{
    if (padding < CryptoPP::BlockPaddingSchemeDef::NO_PADDING ||
        padding > CryptoPP::BlockPaddingSchemeDef::DEFAULT_PADDING)
        return CryptoPP::BlockPaddingSchemeDef::DEFAULT_PADDING;
    return static_cast<Padding>(padding);
}

// The whole string must match, ignoring case, so "base64 " with a trailing space selects hex.
bool isBase64(const std::string& trans)
{
    return boost::algorithm::iequals(trans, "base64");
}

// Feeds bytes through a filter that has no attachment and takes what it buffered.
std::string run(CryptoPP::BufferedTransformation& t, const uint8_t* data, size_t len)
{
    // Empty input skips Put, but MessageEnd still flushes the filter; with PKCS#7, for example,
    // the cipher filter then emits one 16-byte padding block.
    if (len > 0)
        t.Put(data, len);
    t.MessageEnd();
    // An unattached filter keeps its output, and MaxRetrievable reports how much it holds after
    // MessageEnd, so the string is sized once and filled by a single Get.
    std::string out(static_cast<size_t>(t.MaxRetrievable()), '\0');
    if (!out.empty())
        t.Get(reinterpret_cast<uint8_t*>(&out[0]), out.size());
    return out;
}

std::string run(CryptoPP::BufferedTransformation& t, const std::string& in)
{
    return run(t, reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

}  // namespace

std::string Encoder::aes_cbc_encode(const std::string& txt, const std::string& iv, const std::string& key,
                                    const std::string& trans, int padding)
{
    // Both are 16 bytes after toKey, so the CBC constructor below always selects AES-128.
    const SecByteBlockPtr k = CryptoUtils::toKey(key, 16);
    const SecByteBlockPtr v = CryptoUtils::toKey(iv, 16);
    // For example, "abc" becomes 16 bytes here; with padding 2 the filter adds a whole block,
    // which gives 32 bytes or 64 hex characters.
    const SecByteBlockPtr plain = CryptoUtils::aligned16(txt);

    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(k->data(), k->size(), v->data());
    CryptoPP::StreamTransformationFilter cipher(enc, nullptr, toScheme(padding));
    const std::string raw = run(cipher, plain->data(), plain->size());

    if (isBase64(trans)) {
        // false turns off the encoder's line breaks.
        CryptoPP::Base64Encoder b64(nullptr, false);
        return run(b64, raw);
    }
    // true gives uppercase hex digits.
    CryptoPP::HexEncoder hex(nullptr, true);
    return run(hex, raw);
}

std::string Encoder::aes_cbc_decode(const std::string& txt, const std::string& iv, const std::string& key,
                                    const std::string& trans, int padding)
{
    const SecByteBlockPtr k = CryptoUtils::toKey(key, 16);
    const SecByteBlockPtr v = CryptoUtils::toKey(iv, 16);

    // Zero bytes are outside both alphabets and the decoders skip them, so the text is
    // decoded as given rather than zero-filled first.
    std::string raw;
    if (isBase64(trans)) {
        CryptoPP::Base64Decoder b64;
        raw = run(b64, txt);
    } else {
        CryptoPP::HexDecoder hex;
        raw = run(hex, txt);
    }

    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(k->data(), k->size(), v->data());
    // With no padding or zero padding every decrypted byte is returned; the PKCS#7 and
    // one-and-zeros schemes check the last block and strip its padding.
    CryptoPP::StreamTransformationFilter cipher(dec, nullptr, toScheme(padding));
    return run(cipher, raw);
}

std::string Encoder::md5(const std::string& w, bool uppercase)
{
    // The 16-byte digest is taken from the raw bytes of w, so embedded zeros count.
    CryptoPP::Weak::MD5 hash;
    uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    hash.CalculateDigest(digest, reinterpret_cast<const uint8_t*>(w.data()), w.size());
    CryptoPP::HexEncoder hex(nullptr, uppercase);
    return run(hex, digest, sizeof digest);
}

std::string Encoder::base64_encode(const char* w)
{
    if (w == nullptr)
        return std::string();
    return base64_encode(w, std::strlen(w));
}

// Each 3 input bytes map to 4 characters of 6 bits each; for example "Ma" packs to 0x4D6100, whose
// indices 19, 22 and 4 give "TWE" and then one "=".
std::string Encoder::base64_encode(const void* data, size_t n)
{
    // Written directly: every block of a folder encodes three paths, and setting up the
    // library's filter chain cost more than the encoding itself. Same alphabet, "=" padding
    // and no line breaks as that filter.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const uint8_t*>(data);
    std::string out;
    // Every group of 3 bytes, or a shorter final group, takes 4 characters: n = 4 gives 8 and n =
    // 0 gives an empty string.
    out.resize((n + 2) / 3 * 4);
    char* o = &out[0];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One leftover byte ends in "==" and two end in a single "=", because the missing bytes are
    // counted as zeros in v.
    if (i < n) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

std::string Encoder::crc(const std::string& v)
{
    boost::crc_32_type crc32;
    crc32.process_bytes(v.data(), v.size());
    const uint32_t value = crc32.checksum();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(8);
    // The bytes go out from the lowest, with i = 0 taking bits 0 to 7, so the text reverses the
    // byte order of the checksum's usual hex form.
    for (int i = 0; i < 4; ++i) {
        const unsigned b = (value >> (8 * i)) & 0xFF;
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}
