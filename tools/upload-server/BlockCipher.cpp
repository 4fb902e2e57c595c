#include "BlockCipher.h"

#include <algorithm>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>

#include "TextTools.h"

namespace {

const CryptoPP::byte* bytes(std::string_view s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }
CryptoPP::byte* bytes(std::string& s) { return reinterpret_cast<CryptoPP::byte*>(&s[0]); }

// ProcessData on whole blocks writes exactly in.size() bytes; padding is checked by hand
// so that a bad block says what is wrong instead of a generic library error.
template <class Cipher>
void run(BlockCipher::Kind kind, const std::string& key, const std::string& iv, std::string_view in, std::string& out)
{
    if (kind == BlockCipher::Kind::AesEcb || kind == BlockCipher::Kind::Sm4Ecb) {
        typename CryptoPP::ECB_Mode<Cipher>::Decryption d(bytes(key), key.size());
        d.ProcessData(bytes(out), bytes(in), in.size());
    } else {
        typename CryptoPP::CBC_Mode<Cipher>::Decryption d(bytes(key), key.size(), bytes(iv));
        d.ProcessData(bytes(out), bytes(in), in.size());
    }
}

}  // namespace

BlockCipher::Kind BlockCipher::kindOf(std::string_view algorithm)
{
    const std::string a = TextTools::lower(algorithm);
    if (a == "sm4/ecb")
        return Kind::Sm4Ecb;
    if (a == "aes/ecb")
        return Kind::AesEcb;
    if (a == "sm4" || a == "sm4/cbc")
        return Kind::Sm4Cbc;
    return Kind::AesCbc;
}

const char* BlockCipher::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::AesEcb:
        return "aes/ecb";
    case Kind::Sm4Cbc:
        return "sm4/cbc";
    case Kind::Sm4Ecb:
        return "sm4/ecb";
    case Kind::AesCbc:
        break;
    }
    return "aes/cbc";
}

std::string BlockCipher::toKey(std::string_view text)
{
    std::string k(16, '\0');
    k.replace(0, std::min<std::size_t>(16, text.size()), text.substr(0, 16));
    return k;
}

bool BlockCipher::decrypt(Kind kind, std::string_view keyText, std::string_view ivText, std::string_view in,
                          std::string& out, std::string& err)
{
    if (in.empty() || in.size() % 16 != 0) {
        err = "cipher text length " + std::to_string(in.size()) + " is not a positive multiple of 16";
        return false;
    }
    const std::string key = toKey(keyText);
    const std::string iv = toKey(ivText);
    out.resize(in.size());
    if (kind == Kind::Sm4Ecb || kind == Kind::Sm4Cbc)
        run<CryptoPP::SM4>(kind, key, iv, in, out);
    else
        run<CryptoPP::AES>(kind, key, iv, in, out);

    const unsigned n = static_cast<unsigned char>(out.back());
    bool good = n >= 1 && n <= 16;
    for (std::size_t i = 0; good && i < n; ++i)
        good = static_cast<unsigned char>(out[out.size() - 1 - i]) == n;
    if (!good) {
        err = "bad PKCS#7 padding after " + std::string(nameOf(kind)) + " decryption (wrong key or algorithm?)";
        return false;
    }
    out.resize(out.size() - n);
    return true;
}

std::string BlockCipher::aesCbcEncryptAligned(std::string_view keyText, std::string_view ivText, std::string_view in)
{
    std::string data(in);
    data.resize((data.size() + 15) / 16 * 16, '\0');
    const std::string key = toKey(keyText);
    const std::string iv = toKey(ivText);
    std::string out(data.size(), '\0');
    if (!data.empty()) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption e(bytes(key), key.size(), bytes(iv));
        e.ProcessData(bytes(out), bytes(data), data.size());
    }
    return out;
}
