/*
 * Decrypts AES-128 or SM4 in ECB or CBC mode and strips PKCS #7 padding, and encrypts AES-CBC over
 * zero-filled whole blocks. decrypt checks the length, turns key and IV texts into 16 bytes with
 * toKey, and sizes the output. It then has run cut the cipher text into block-aligned pieces that
 * decryptPiece handles on parallel threads, and checks the padding of the result itself. kindOf
 * and nameOf map between header text and the cipher kind; SM4 goes through Sm4Decryption, AES
 * through the library's mode classes.
 */
#include "BlockCipher.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>

#include "Sm4Decryption.h"
#include "TextTools.h"

namespace {

// These overloads view text bytes as the library's byte type without copying; the two non-const
// ones write into the string's or buffer's own storage.
const CryptoPP::byte* bytes(std::string_view s) { return reinterpret_cast<const CryptoPP::byte*>(s.data()); }
CryptoPP::byte* bytes(std::string& s) { return reinterpret_cast<CryptoPP::byte*>(&s[0]); }
CryptoPP::byte* bytes(ScratchBuffer& b) { return reinterpret_cast<CryptoPP::byte*>(b.data()); }

// AES and SM4 both use 16-byte blocks, and pieces are cut on this boundary so that no block is
// split between threads.
constexpr std::size_t kCipherBlock = 16;

bool isEcb(BlockCipher::Kind kind) { return kind == BlockCipher::Kind::AesEcb || kind == BlockCipher::Kind::Sm4Ecb; }

// ProcessData on whole blocks writes exactly n bytes; padding is checked by hand so that a bad
// block says what is wrong instead of a generic library error.
template <class Cipher>
void decryptPiece(BlockCipher::Kind kind, const std::string& key, const CryptoPP::byte* iv, const CryptoPP::byte* in,
                  CryptoPP::byte* out, std::size_t n)
{
    // SM4 uses Sm4Decryption with its own ECB and CBC calls instead of the library's mode
    // templates.
    if constexpr (std::is_same_v<Cipher, CryptoPP::SM4>) {
        const Sm4Decryption d(bytes(key), key.size());
        if (isEcb(kind))
            d.decryptEcb(in, out, n);
        else
            d.decryptCbc(iv, in, out, n);
    } else if (isEcb(kind)) {
        // A decryption object is built for each piece, so threads share no cipher state.
        typename CryptoPP::ECB_Mode<Cipher>::Decryption d(bytes(key), key.size());
        d.ProcessData(out, in, n);
    } else {
        typename CryptoPP::CBC_Mode<Cipher>::Decryption d(bytes(key), key.size(), iv);
        d.ProcessData(out, in, n);
    }
}

// Below this a piece is not worth a thread: SM4 decrypts about 250 MiB/s on one core, AES
// with the processor's instructions several GiB/s.
std::size_t smallestPiece(BlockCipher::Kind kind)
{
    // The smallest piece is 64 KiB for SM4 and 1 MiB for AES.
    return kind == BlockCipher::Kind::Sm4Cbc || kind == BlockCipher::Kind::Sm4Ecb ? std::size_t(64) << 10
                                                                                   : std::size_t(1) << 20;
}

// Neither mode chains decryption beyond the previous cipher text block (a piece's IV), so a
// large block is cut into pieces decrypted side by side: the answer to every block waits for
// this, and on a slow cipher it sets the sender's pace.
template <class Cipher>
void run(BlockCipher::Kind kind, const std::string& key, const std::string& iv, std::string_view in, ScratchBuffer& out)
{
    const auto* src = bytes(in);
    auto* dst = bytes(out);
    // hardware_concurrency may report 0, and the max with 1 keeps at least one core.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // The piece count is the smaller of the core count and how many smallest pieces fit, and never
    // less than 1. Example: 10 MiB of AES on 8 cores gives min(8, 10) = 8 pieces.
    const std::size_t pieces = std::max<std::size_t>(1, std::min(cores, in.size() / smallestPiece(kind)));
    // The piece length is rounded up to whole blocks. Example: 10 MiB is 655360 blocks, and
    // (655360 + 7) / 8 = 81920 blocks, so per is 1310720 bytes. The last piece may come out
    // shorter, and the min below handles that.
    const std::size_t per = (in.size() / kCipherBlock + pieces - 1) / pieces * kCipherBlock;
    std::vector<std::future<void>> helpers;
    // Pieces after the first go to helper threads, and this thread decrypts the first one after
    // the loop.
    for (std::size_t at = per; at < in.size(); at += per) {
        const std::size_t n = std::min(per, in.size() - at);
        // In CBC a piece's IV is the cipher text block just before it in the input, which every
        // thread only reads.
        const CryptoPP::byte* pieceIv = isEcb(kind) ? nullptr : src + at - kCipherBlock;
        try {
            // Everything is captured by value except the key, which stays alive because run waits
            // on every future before it returns.
            helpers.push_back(std::async(std::launch::async, [=, &key] {
                decryptPiece<Cipher>(kind, key, pieceIv, src + at, dst + at, n);
            }));
        } catch (const std::system_error&) {
            // std::async throws system_error when it cannot start a thread; the piece is then
            // decrypted here, so every piece still gets done.
            decryptPiece<Cipher>(kind, key, pieceIv, src + at, dst + at, n);  // no thread to be had
        }
    }
    // The first piece takes the real IV. The min covers input shorter than one piece length.
    decryptPiece<Cipher>(kind, key, bytes(iv), src, dst, std::min(per, in.size()));
    // get waits for each helper and rethrows any exception the helper raised.
    for (auto& h : helpers)
        h.get();
}

}  // namespace

BlockCipher::Kind BlockCipher::kindOf(std::string_view algorithm)
{
    // Any name not listed here, including "aes" and "aes/cbc", falls through to AES-CBC.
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
    // Example: "abc" becomes "abc" followed by 13 zero bytes, and a 20-character text keeps its
    // first 16. The key is always 16 bytes, which makes AES here AES-128.
    std::string k(16, '\0');
    k.replace(0, std::min<std::size_t>(16, text.size()), text.substr(0, 16));
    return k;
}

bool BlockCipher::decrypt(Kind kind, std::string_view keyText, std::string_view ivText, std::string_view in,
                          ScratchBuffer& out, std::string& err)
{
    // Both modes need whole blocks, and the padding check needs at least one block.
    if (in.empty() || in.size() % 16 != 0) {
        err = "cipher text length " + std::to_string(in.size()) + " is not a positive multiple of 16";
        return false;
    }
    const std::string key = toKey(keyText);
    const std::string iv = toKey(ivText);
    // Each piece writes at the same offset it reads from, so the output is as long as the input.
    out.resize(in.size());
    if (kind == Kind::Sm4Ecb || kind == Kind::Sm4Cbc)
        run<CryptoPP::SM4>(kind, key, iv, in, out);
    else
        run<CryptoPP::AES>(kind, key, iv, in, out);

    // The last byte gives the padding length n, which must be 1 to 16 and fill each of the last n
    // bytes. Example: 13 plain bytes end in three 0x03 bytes. Any other tail, as a wrong key
    // usually yields, is rejected.
    const unsigned n = static_cast<unsigned char>(out.back());
    bool good = n >= 1 && n <= 16;
    for (std::size_t i = 0; good && i < n; ++i)
        good = static_cast<unsigned char>(out[out.size() - 1 - i]) == n;
    if (!good) {
        err = "bad PKCS#7 padding after " + std::string(nameOf(kind)) + " decryption (wrong key or algorithm?)";
        return false;
    }
    // out holds at least 16 bytes and n is at most 16, so the cut stays in range.
    out.resize(out.size() - n);
    return true;
}

std::string BlockCipher::aesCbcEncryptAligned(std::string_view keyText, std::string_view ivText, std::string_view in)
{
    std::string data(in);
    // The text is zero-filled up to the next multiple of 16, so 20 bytes become 32. Empty input
    // stays empty and gives an empty result, because the cipher is not run on zero bytes.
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
