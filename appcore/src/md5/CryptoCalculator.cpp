#include "md5/CryptoCalculator.h"

#include "io/File.h"
#include "io/MapFile.h"
#include "md5/DataCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace {
constexpr uint64_t kMinChunk = 1048576;
constexpr uint64_t kMinWindow = 10485760;
// What a calculator keeps of its one-window buffer between files.
constexpr uint64_t kKeptBuffer = 1048576;

template <class Read>
std::future<size_t> startRead(Read& read, int slot)
{
    try {
        return std::async(std::launch::async, read, slot);
    } catch (const std::system_error&) {
        // No thread to be had: read when the result is asked for.
        return std::async(std::launch::deferred, read, slot);
    }
}

// Waits for a read running on the helper thread; a deferred one that nobody asked for never runs.
void settle(std::future<size_t>& read)
{
    if (read.valid() && read.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
        read.wait();
}
}  // namespace

void CryptoCalculator::setStoped(std::shared_ptr<std::atomic<bool>> stoped)
{
    m_stoped = std::move(stoped);
}

bool CryptoCalculator::calc(const std::string& pathLoc, const std::string& tp)
{
    // A file of one window is read whole on this thread, from one descriptor: a folder of many
    // small files must not pay a helper thread and four path look-ups for each.
    m_size = -1;
    const int fd = ::open(pathLoc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool small = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                           static_cast<uint64_t>(st.st_size) <= std::max(m_blockSize, kMinWindow);
        if (small) {
            m_size = static_cast<int64_t>(st.st_size);
            return calcSmall(fd, static_cast<uint64_t>(st.st_size), tp);
        }
        ::close(fd);
    }
    return calcWindows(pathLoc, tp);
}

bool CryptoCalculator::calcSmall(int fd, uint64_t total, const std::string& tp)
{
    if (stoped()) {
        ::close(fd);
        m_result = Result::Stopped;
        return true;
    }
    if (m_small.size() < total)
        m_small.resize(total);
    // The size was taken when the file was opened; a file that grew since is hashed up to that
    // size only, and one that shrank cannot be hashed.
    uint64_t got = 0;
    while (got < total) {
        const ssize_t r = ::pread(fd, m_small.data() + got, total - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<uint64_t>(r);
    }
    ::close(fd);
    const uint8_t* bytes = m_small.data();
    // A reused calculator keeps a small buffer, not the largest file it ever read.
    const auto release = [this] {
        if (m_small.size() > kKeptBuffer)
            std::vector<uint8_t>().swap(m_small);
    };
    if (got < total) {
        release();
        m_result = Result::ReadFailed;
        return false;
    }

    const uint64_t chunk = std::max(m_chunkSize, kMinChunk);
    if (!m_digest || m_digestType != tp || !m_digest->restart()) {
        m_digest = DataCrypto::create(tp);
        m_digestType = tp;
    }
    DataCrypto* const digest = m_digest.get();
    uint64_t readed = 0;
    while (readed < total && !stoped()) {
        const uint64_t len = std::min(chunk, total - readed);
        digest->update(bytes + readed, len);
        readed += len;
        if (!stoped()) {
            const int percent = static_cast<int>(static_cast<double>(readed) * 100.0 / static_cast<double>(total));
            entProcess(percent, static_cast<int>(len), static_cast<int64_t>(readed));
        }
    }
    release();
    return finish(*digest);
}

bool CryptoCalculator::calcWindows(const std::string& pathLoc, const std::string& tp)
{
    int64_t size = 0;
    Nivora::IO::MapFile file;
    try {
        // A file chosen a while ago may be gone or unreadable by now; that is a failed run,
        // not a reason to end the process.
        size = Nivora::IO::File::file_size(pathLoc);
        m_size = size;
        if (size < 1) {
            m_result = Result::Empty;
            return false;
        }
        if (!file.Open(pathLoc)) {
            m_result = Result::Missing;
            return false;
        }
    } catch (const std::exception&) {
        m_result = Result::Missing;
        return false;
    }

    const uint64_t chunk = std::max(m_chunkSize, kMinChunk);
    const std::unique_ptr<DataCrypto> digest = DataCrypto::create(tp);
    const uint64_t total = static_cast<uint64_t>(size);
    // A small file gets windows of its own size: hashing many small files must not touch
    // 20 MiB of fresh memory for each.
    const uint64_t window = std::min(std::max(m_blockSize, kMinWindow), total);
    const uint64_t windows = total / window + (total % window ? 1 : 0);
    uint64_t readed = 0;

    // Two windows: the next one is read on a helper thread while this thread
    // hashes the current one, so the copy costs no wall time on a machine with a spare core.
    // One read is in flight at a time, so the file is never used by two threads at once.
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(window + 1), std::vector<uint8_t>(window + 1)};
    auto readInto = [&file, &buffers, window](int slot) { return file.ReadBlock(buffers[slot].data(), window); };
    // Declared after the buffers and the file: leaving early (a slot may throw) waits here for
    // the read in flight before what it writes to goes away.
    std::future<size_t> pending;
    if (windows > 0 && !stoped())
        pending = startRead(readInto, 0);

    for (uint64_t w = 0; w < windows && !stoped(); ++w) {
        const int slot = static_cast<int>(w % 2);
        // The size was taken before the file was opened; a file that grew since is hashed up to
        // that size only, so every progress report stays within 100 percent.
        const uint64_t got = std::min<uint64_t>(pending.get(), total - readed);
        if (got == 0)
            break;  // the file shrank or could not be read: the rest cannot be hashed in order
        if (w + 1 < windows && !stoped())
            pending = startRead(readInto, 1 - slot);
        const uint8_t* bytes = buffers[slot].data();
        for (uint64_t done = 0; done < got && !stoped();) {
            const uint64_t len = std::min(chunk, got - done);
            digest->update(bytes + done, len);
            done += len;
            readed += len;
            if (!stoped()) {
                // Multiplying first keeps whole percentages exact (29 of 100 is 29, not 28.99...).
                const int percent = static_cast<int>(static_cast<double>(readed) * 100.0 / static_cast<double>(total));
                entProcess(percent, static_cast<int>(len), static_cast<int64_t>(readed));
            }
        }
    }
    settle(pending);
    file.Close();

    if (readed != total && !stoped()) {
        m_result = Result::ReadFailed;
        return false;
    }
    return finish(*digest);
}

bool CryptoCalculator::finish(DataCrypto& digest)
{
    // A stop seen before or while the digest is made ends the run without a result.
    if (stoped()) {
        m_result = Result::Stopped;
        return true;
    }
    const std::string text = digest.toString();
    if (stoped()) {
        m_result = Result::Stopped;
        return true;
    }
    m_result = Result::Complete;
    entComplete(text);
    return true;
}
