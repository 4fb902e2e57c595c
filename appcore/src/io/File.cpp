/*
 * Whole-file size, read and write helpers with no shared state, built partly on streams and boost
 * and partly on raw descriptors. The descriptor paths retry on EINTR, loop over partial reads and
 * writes, and keep each descriptor in an Fd so every return closes it. Failures come back as a
 * null, a false or a result value.
 */
#include "io/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

#include "io/Fd.h"
#include "io/memfile.h"
#include "utils/UnitConvert.h"

namespace Nivora {
namespace IO {

int64_t File::file_size(const std::string& path)
{
    return static_cast<int64_t>(boost::filesystem::file_size(path));
}

std::string File::file_len(const std::string& path)
{
    return UnitConvert::toUnit(file_size(path));
}

std::shared_ptr<MemFile> File::read_all(const std::string& path)
{
    // A directory opens as a stream here and claims an endless length; only regular files count.
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 when no position can be had, so that case returns null instead of sizing a
    // vector from it.
    if (end < 0)
        return nullptr;
    std::vector<char> bytes(static_cast<size_t>(end));
    in.read(bytes.data(), end);
    // A file that shrank meanwhile gives what was there, not trailing zeros.
    const size_t got = static_cast<size_t>(in.gcount());

    auto mem = std::make_shared<MemFile>();
    if (!mem->Open())
        return nullptr;
    // An empty file skips Write, which returns 0 for a zero size, and still yields an open, empty
    // MemFile.
    if (got > 0 && mem->Write(bytes.data(), got, 1) != 1)
        return nullptr;
    mem->Seek(0, 0);
    return mem;
}

bool File::WriteAll(const char* path, const std::string& text)
{
    if (path == nullptr)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // close flushes the stream, so a write error that shows only at the flush still sets the fail
    // state checked here.
    return !out.fail();
}

namespace {

bool writeWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write with data left counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool File::ReplaceAll(const std::string& path, const std::string& text, std::string& error)
{
    // mkstemp fills in the six X's in place, so temp then holds the real name used in messages and
    // by unlink.
    std::string temp = path + ".tmp.XXXXXX";
    // mkstemp creates a new file with mode 0600 and O_EXCL: a link planted at a name is never followed.
    Fd fd(::mkstemp(&temp[0]));
    if (fd.get() < 0) {
        error = std::string("cannot create ") + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeWhole(fd.get(), text) && ::fsync(fd.get()) == 0;
    // errno is kept before close can change it, so a failed write or fsync is the one named; when
    // writing worked, the failure is close's own errno.
    const int writeErr = errno;
    if (!fd.close() || !written) {
        error = std::string("cannot write ") + temp + ": " + std::strerror(written ? errno : writeErr);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot replace ") + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

File::ReadResult File::ReadNoFollow(const std::string& path, std::string& out)
{
    // O_NONBLOCK stops open from waiting on a FIFO before fstat rejects it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT ? ReadResult::Missing : errno == ELOOP ? ReadResult::NotRegular : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return ReadResult::Failed;
    if (!S_ISREG(st.st_mode))
        return ReadResult::NotRegular;
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadResult::Failed;
        if (n == 0)
            return ReadResult::Ok;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace IO
}  // namespace Nivora
