// Undoes the block encryption: AES-128 or SM4, ECB or CBC, PKCS #7 padding.
#pragma once
#include <string>
#include <string_view>

#include "ScratchBuffer.h"

class BlockCipher {
public:
    enum class Kind { AesCbc, AesEcb, Sm4Cbc, Sm4Ecb };

    // The algorithm header's text, compared without regard to case; unknown names mean AES-CBC,
    // as on the sending side.
    static Kind kindOf(std::string_view algorithm);
    static const char* nameOf(Kind kind);
    // Key and IV texts become exactly 16 bytes: cut, or filled up with zero bytes.
    static std::string toKey(std::string_view text);

    // Decrypts with key and IV (CBC only) made from their texts and strips the padding.
    // False (with err) for a length that is not a positive multiple of 16 or bad padding.
    static bool decrypt(Kind kind, std::string_view keyText, std::string_view ivText, std::string_view in,
                        ScratchBuffer& out, std::string& err);
    // The sender's side, for the token: CBC without padding over whole blocks.
    static std::string aesCbcEncryptAligned(std::string_view keyText, std::string_view ivText, std::string_view in);
};
