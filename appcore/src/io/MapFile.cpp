#include "io/MapFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace Nivora {
namespace IO {

MapFile::MapFile(const std::string& path)
{
    Open(path);
}

MapFile::~MapFile()
{
    Close();
}

bool MapFile::Open(const std::string& path)
{
    Close();
    m_offset = 0;
    m_fileSize = 0;
    // A regular file: one look-up for its kind and size instead of two. Only a regular file is
    // opened here (opening a pipe would wait for a writer); anything else takes the way it
    // always took.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        m_fileSize = static_cast<int64_t>(st.st_size);
        m_hdFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return m_hdFile != -1;
    }
    if (!boost::filesystem::exists(boost::filesystem::status(path))) {
        SetErrorCode(0);
        return false;
    }
    m_fileSize = static_cast<int64_t>(boost::filesystem::file_size(path));
    m_hdFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return m_hdFile != -1;
}

void MapFile::Close()
{
    if (m_hdFile != -1) {
        ::close(m_hdFile);
        m_hdFile = -1;
    }
}

size_t MapFile::GetBlockSize(size_t size) const
{
    if (m_offset < 0 || m_offset >= m_fileSize)
        return 0;
    const uint64_t left = static_cast<uint64_t>(m_fileSize - m_offset);
    return left < size ? static_cast<size_t>(left) : size;
}

int MapFile::GetAllocationGranularity()
{
    return static_cast<int>(sysconf(_SC_PAGESIZE));
}

int64_t MapFile::CurrentSize() const
{
    struct stat st;
    if (m_hdFile == -1 || ::fstat(m_hdFile, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

size_t MapFile::ReadBlock(void* buffer, size_t size)
{
    if (m_hdFile == -1 || buffer == nullptr)
        return 0;
    if (m_offset < 0 || m_offset >= m_fileSize)
        return 0;
    const size_t n = GetBlockSize(size);
    if (n == 0)
        return 0;

    // The bytes are copied with pread rather than through a mapping: a file shortened by
    // another process while we read would make a mapped copy fault with SIGBUS and end the
    // program. A block the file no longer fully covers reads as failure.
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(m_hdFile, out + done, n - done, static_cast<off_t>(m_offset + static_cast<int64_t>(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        done += static_cast<size_t>(r);
    }
    m_offset += static_cast<int64_t>(n);
    return n;
}

}  // namespace IO
}  // namespace Nivora
