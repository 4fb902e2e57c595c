#include "Sm4Decryption.h"

#include <algorithm>
#include <stdexcept>

Sm4Decryption::Sm4Decryption(const CryptoPP::byte* key, std::size_t keyLen)
{
    SetKey(key, keyLen);  // here, not in the base's constructor, so that the override runs
}

void Sm4Decryption::UncheckedSetKey(const CryptoPP::byte* key, unsigned int keyLen,
                                    const CryptoPP::NameValuePairs& params)
{
    CryptoPP::SM4::Encryption::UncheckedSetKey(key, keyLen, params);
    std::reverse(m_rkeys.begin(), m_rkeys.end());
}

void Sm4Decryption::decryptCbc(const CryptoPP::byte* iv, const CryptoPP::byte* in, CryptoPP::byte* out,
                               std::size_t n) const
{
    if (n == 0)
        return;
    ProcessAndXorBlock(in, iv, out);
    // Every later block is XORed with the cipher text block before it, which is the input
    // shifted by one block: the library does that XOR in the same pass.
    if (n > BLOCKSIZE && AdvancedProcessBlocks(in + BLOCKSIZE, in, out + BLOCKSIZE, n - BLOCKSIZE, BT_AllowParallel) != 0)
        throw std::logic_error("SM4: not a whole number of blocks");
}

void Sm4Decryption::decryptEcb(const CryptoPP::byte* in, CryptoPP::byte* out, std::size_t n) const
{
    if (n > 0 && AdvancedProcessBlocks(in, nullptr, out, n, BT_AllowParallel) != 0)
        throw std::logic_error("SM4: not a whole number of blocks");
}
