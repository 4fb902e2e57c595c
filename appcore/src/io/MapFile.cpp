#include "io/MapFile.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace Nivora {
namespace IO {

namespace {

// One mapping, released on every path out of ReadBlock.
class Mapping {
public:
    Mapping(int fd, off_t offset, size_t len)
        : m_len(len), m_addr(mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, offset))
    {
    }
    ~Mapping()
    {
        if (m_addr != MAP_FAILED)
            munmap(m_addr, m_len);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool ok() const { return m_addr != MAP_FAILED; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(m_addr); }

private:
    size_t m_len;
    void* m_addr;
};

}  // namespace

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

size_t MapFile::ReadBlock(void* buffer, size_t size)
{
    if (m_hdFile == -1 || buffer == nullptr)
        return 0;
    if (m_offset < 0 || m_offset >= m_fileSize)
        return 0;
    const size_t n = GetBlockSize(size);
    if (n == 0)
        return 0;

    // Touching a mapped page that lies wholly past the file's end raises SIGBUS, so a file
    // shortened since Open is measured again and a block it no longer covers is refused.
    struct stat st {};
    if (fstat(m_hdFile, &st) != 0 || st.st_size < m_offset || static_cast<uint64_t>(st.st_size - m_offset) < n)
        return 0;

    // mmap wants a page-aligned file offset: map from the page holding m_offset and skip in.
    const int64_t page = GetAllocationGranularity();
    const int64_t aligned = m_offset - (m_offset % page);
    const size_t skip = static_cast<size_t>(m_offset - aligned);
    Mapping map(m_hdFile, static_cast<off_t>(aligned), skip + n);
    if (!map.ok())
        return 0;

    std::memcpy(buffer, map.bytes() + skip, n);
    m_offset += static_cast<int64_t>(n);
    return n;
}

}  // namespace IO
}  // namespace Nivora
