/*
 * Holds one heap block that is replaced only by a larger one, wiping the old bytes first when the
 * buffer is secret.
 */
#include "utils/ByteBuffer.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

ByteBuffer::~ByteBuffer()
{
    if (m_secret)
        wipe();
}

void ByteBuffer::reserve(size_t n)
{
    grow(0, n);
}

void ByteBuffer::grow(size_t keep, size_t n)
{
    if (n <= m_capacity)
        return;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
    // reserve passes keep 0, so its old contents are dropped whenever it has to grow.
    if (keep > 0)
        std::memcpy(grown.get(), m_data.get(), std::min(keep, m_capacity));
    if (m_secret)
        wipe();
    m_data = std::move(grown);
    m_capacity = n;
}

void ByteBuffer::wipe()
{
    if (m_data)
        OPENSSL_cleanse(m_data.get(), m_capacity);
}
