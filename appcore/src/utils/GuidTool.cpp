#include "utils/GuidTool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Counts forks: a child must never hand out the bytes its parent still holds.
std::atomic<unsigned> forks{0};

// Entropy fetched for several identifiers at once (a scan makes one per file, and one request
// to the system per identifier was a good part of its time); each byte is used once.
struct EntropyPool {
    static constexpr size_t kBytes = 256;  // the most one getentropy request may ask for
    unsigned char bytes[kBytes];
    size_t next = kBytes;
    unsigned forkCount = 0;

    void take(unsigned char* out, size_t n)
    {
        static const bool registered = pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
        (void)registered;
        const unsigned now = forks.load();
        if (next + n > kBytes || forkCount != now) {
            if (getentropy(bytes, kBytes) != 0)
                throw std::runtime_error("getentropy failed, errno " + std::to_string(errno));
            next = 0;
            forkCount = now;
        }
        std::memcpy(out, bytes + next, n);
        std::memset(bytes + next, 0, n);
        next += n;
    }
};

}  // namespace

std::string GuidTool::create(bool igoSeparator)
{
    std::string out;
    create(igoSeparator, out);
    return out;
}

void GuidTool::create(bool igoSeparator, std::string& out)
{
    thread_local EntropyPool pool;
    unsigned char b[16];
    pool.take(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x4F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0xBF) | 0x80);

    // Written into a buffer and copied once: a scan makes one identifier per file.
    static const char hex[] = "0123456789abcdef";
    char text[36];
    size_t n = 0;
    for (int i = 0; i < 16; ++i) {
        if (!igoSeparator && (i == 4 || i == 6 || i == 8 || i == 10))
            text[n++] = '-';
        text[n++] = hex[b[i] >> 4];
        text[n++] = hex[b[i] & 0x0F];
    }
    out.assign(text, n);
}
