// Block compression for upload: gzip (RFC 1952) and zlib (RFC 1950), deflate level 6, 32 KiB window.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/SecByteBlockPtr.h"

class ByteBuffer;

// Stateless; any thread.
class Compressor {
public:
    virtual ~Compressor() = default;

    static SecByteBlockPtr gzip(const uint8_t* data, size_t len);
    static SecByteBlockPtr gzip(const SecByteBlockPtr& data);
    static SecByteBlockPtr zlib(const uint8_t* data, size_t len);
    static SecByteBlockPtr zlib(const SecByteBlockPtr& data);
    // The same streams written into out (grown when too small); returns their length.
    static size_t gzip(const uint8_t* data, size_t len, ByteBuffer& out);
    static size_t zlib(const uint8_t* data, size_t len, ByteBuffer& out);
};
