#include "Digests.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>

#include "BlockCipher.h"
#include "HexText.h"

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

std::string Digests::unbase64(std::string_view text)
{
    std::string out;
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
