// Undoes the block compression with zlib: a gzip stream or a zlib stream.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

class Inflater {
public:
    enum class Format { Gzip, Zlib };

    // Inflates one whole stream into out. More than maxOut bytes of output, a truncated or
    // corrupt stream, or bytes after its end are failures (with err), which also keeps a
    // small body from growing into gigabytes.
    static bool inflate(Format format, std::string_view in, std::size_t maxOut, std::string& out, std::string& err);
};
