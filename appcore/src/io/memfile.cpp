#include "io/memfile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr uint64_t kGrowStep = 0x10000;
constexpr uint64_t kMaxLength = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - kGrowStep;
}  // namespace

MemFile::MemFile(uint8_t* buffer, uint64_t size)
    : m_pBuffer(buffer)
    , m_Size(buffer ? size : 0)
    , m_bFreeOnClose(buffer == nullptr)
    , m_Edge(buffer ? static_cast<int64_t>(size) : 0)
{
}

MemFile::~MemFile()
{
    Close();
}

bool MemFile::Open()
{
    if (m_pBuffer)
        return false;
    // A 1-byte placeholder so that "open" and "has a buffer" mean the same; it counts as no capacity.
    auto* p = static_cast<uint8_t*>(std::malloc(1));
    if (!p)
        return false;
    m_pBuffer = p;
    m_bFreeOnClose = true;
    m_Size = 0;
    m_Edge = 0;
    m_Position = 0;
    return true;
}

bool MemFile::Close()
{
    if (m_pBuffer && m_bFreeOnClose)
        std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_bFreeOnClose = true;
    m_Size = 0;
    m_Edge = 0;
    m_Position = 0;
    return true;
}

bool MemFile::grow(uint64_t needed)
{
    const uint64_t edge = (needed & ~(kGrowStep - 1)) + kGrowStep;
    uint8_t* p = nullptr;
    if (m_bFreeOnClose) {
        // On failure realloc leaves the old block valid and still ours.
        p = static_cast<uint8_t*>(std::realloc(m_pBuffer, edge));
        if (!p)
            return false;
    } else {
        // A borrowed buffer may not come from malloc: copy it into storage of our own.
        p = static_cast<uint8_t*>(std::malloc(edge));
        if (!p)
            return false;
        std::memcpy(p, m_pBuffer, m_Size);
        m_bFreeOnClose = true;
    }
    m_pBuffer = p;
    m_Edge = static_cast<int64_t>(edge);
    return true;
}

size_t MemFile::Write(const void* data, size_t size, size_t count)
{
    if (!m_pBuffer || !data || size == 0 || count == 0)
        return 0;
    if (count > kMaxLength / size)
        return 0;
    const uint64_t n = static_cast<uint64_t>(size) * count;
    const uint64_t pos = static_cast<uint64_t>(m_Position);
    if (n > kMaxLength - pos)
        return 0;
    const uint64_t needed = pos + n;
    if (needed > static_cast<uint64_t>(m_Edge) && !grow(needed))
        return 0;
    // A write past the end after a Seek leaves a gap; zero it rather than expose stale heap bytes.
    if (pos > m_Size)
        std::memset(m_pBuffer + m_Size, 0, pos - m_Size);
    std::memcpy(m_pBuffer + pos, data, n);
    m_Position = static_cast<int64_t>(needed);
    if (needed > m_Size)
        m_Size = needed;
    return count;
}

bool MemFile::Seek(int64_t offset, int origin)
{
    if (!m_pBuffer)
        return false;
    int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_Position; break;
    case 2: base = static_cast<int64_t>(m_Size); break;
    default: return false;
    }
    int64_t pos = 0;
    if (__builtin_add_overflow(base, offset, &pos))
        pos = offset < 0 ? 0 : std::numeric_limits<int64_t>::max();
    m_Position = pos < 0 ? 0 : pos;
    return true;
}

int64_t MemFile::Tell() const
{
    return m_pBuffer ? m_Position : -1;
}

int64_t MemFile::Size() const
{
    return m_pBuffer ? static_cast<int64_t>(m_Size) : -1;
}

uint8_t* MemFile::GetBuffer(bool bDetachBuffer)
{
    if (bDetachBuffer)
        m_bFreeOnClose = false;
    return m_pBuffer;
}
