// Throughput of the candidate digest implementations over one buffer in memory (no file I/O):
//   digest_speed [MIB=256]
// Prints one line per implementation: "<name> <MiB/s>, best of 3", and the digest so a reader can
// see both candidates agree.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cryptopp/md5.h>
#include <cryptopp/sha.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;
// Each hash is fed in 1 MiB slices, so every implementation sees the same sequence of update
// calls.
const size_t kChunk = 1 << 20;  // the hashing loop's step

// Two lowercase hex digits per byte, e.g. 0x0a gives "0a"; b holds two digits and the terminator.
std::string hexOf(const unsigned char* d, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Three runs, keeping the shortest wall time so one slow run does not lower the figure. The
// printed digest is the last run's, and throughput is MiB over seconds, e.g. 256 MiB in 0.5 s
// prints 512.
void measure(const char* name, const std::vector<unsigned char>& buf, const std::function<std::string()>& run)
{
    double best = 1e9;
    std::string digest;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        digest = run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%-22s %8.0f MiB/s  %s\n", name, static_cast<double>(buf.size()) / 1048576.0 / best, digest.c_str());
}

// n receives the digest's real length, 16 bytes for MD5 and 20 for SHA-1, so hexOf prints only
// those.
std::string evp(const EVP_MD* md, const std::vector<unsigned char>& buf)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (size_t o = 0; o < buf.size(); o += kChunk)
        EVP_DigestUpdate(ctx, buf.data() + o, std::min(kChunk, buf.size() - o));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    EVP_MD_CTX_free(ctx);
    return hexOf(d, n);
}

// The digest length comes from H::DIGESTSIZE at compile time.
template <class H>
std::string cryptopp(const std::vector<unsigned char>& buf)
{
    H h;
    for (size_t o = 0; o < buf.size(); o += kChunk)
        h.Update(buf.data() + o, std::min(kChunk, buf.size() - o));
    unsigned char d[H::DIGESTSIZE];
    h.Final(d);
    return hexOf(d, sizeof d);
}

}  // namespace

int main(int argc, char** argv)
{
    // Size in MiB; the shift by 20 gives bytes.
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> buf(mib << 20);
    // The fixed seed makes every run hash the same pseudo-random bytes, each taken from the top
    // byte of the 32-bit state.
    unsigned x = 1;
    for (auto& c : buf) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 24);
    }
    measure("crc32 zlib crc32_z", buf, [&] {
        // A null buffer of length 0 returns the starting CRC, which is then chained through each
        // slice.
        uLong c = crc32_z(0, Z_NULL, 0);
        for (size_t o = 0; o < buf.size(); o += kChunk)
            c = crc32_z(c, buf.data() + o, std::min(kChunk, buf.size() - o));
        char t[9];
        std::snprintf(t, sizeof t, "%08lx", c);
        return std::string(t);
    });
    measure("crc32 libdeflate", buf, [&] {
        // Same chaining as zlib, so the two printed CRCs should match.
        uint32_t c = libdeflate_crc32(0, nullptr, 0);
        for (size_t o = 0; o < buf.size(); o += kChunk)
            c = libdeflate_crc32(c, buf.data() + o, std::min(kChunk, buf.size() - o));
        char t[9];
        std::snprintf(t, sizeof t, "%08x", c);
        return std::string(t);
    });
    measure("md5 OpenSSL EVP", buf, [&] { return evp(EVP_md5(), buf); });
    measure("md5 Crypto++", buf, [&] { return cryptopp<CryptoPP::Weak::MD5>(buf); });
    measure("sha1 OpenSSL EVP", buf, [&] { return evp(EVP_sha1(), buf); });
    measure("sha1 Crypto++", buf, [&] { return cryptopp<CryptoPP::SHA1>(buf); });
    return 0;
}
