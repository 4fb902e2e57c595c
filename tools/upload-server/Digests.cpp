#include "Digests.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>

#include "BlockCipher.h"
#include "HexText.h"

#include <utility>

std::string Digests::md5Hex(std::string_view data)
{
    CryptoPP::Weak::MD5 md5;
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    md5.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(&digest[0]),
                        reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    return HexText::encode(digest);
}

std::string Digests::base64(std::string_view data)
{
    std::string out;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

namespace {

// The value of a Base64 digit of the standard alphabet, -1 for any other byte.
int digitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Canonical Base64 (whole groups of four, padded with at most two '=' at the end), decoded
// directly: the form fields of every block are, and a filter chain per field cost more than
// the rest of their handling. False, with out untouched, for anything else.
bool decodeCanonical(std::string_view text, std::string& out)
{
    if (text.size() % 4 != 0)
        return false;
    std::size_t digits = text.size();
    while (digits > 0 && text.size() - digits < 2 && text[digits - 1] == '=')
        --digits;
    if (digits % 4 == 1)
        return false;
    std::string bytes;
    bytes.reserve(digits * 3 / 4);
    unsigned bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int v = digitValue(text[i]);
        if (v < 0)
            return false;
        bits = (bits << 6) | static_cast<unsigned>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xff);
        }
    }
    out = std::move(bytes);
    return true;
}

}  // namespace

std::string Digests::unbase64(std::string_view text)
{
    std::string out;
    if (decodeCanonical(text, out))
        return out;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string Digests::blockToken(std::string_view key, std::string_view id, std::string_view pathSvr)
{
    std::string text(id);
    text.append(pathSvr);
    text.append("block");
    return base64(BlockCipher::aesCbcEncryptAligned(key, key, md5Hex(text)));
}
