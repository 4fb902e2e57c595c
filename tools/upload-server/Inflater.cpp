#include "Inflater.h"

#include <algorithm>
#include <memory>

#include <zlib.h>

namespace {

struct StreamEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

}  // namespace

bool Inflater::inflate(Format format, std::string_view in, std::size_t maxOut, std::string& out, std::string& err)
{
    const char* name = format == Format::Gzip ? "gzip" : "zlib";
    z_stream zs{};
    // 16 + 15 accepts only the gzip wrapper, 15 only the zlib one: a mix-up is an error.
    if (inflateInit2(&zs, format == Format::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
        err = "inflateInit2 failed";
        return false;
    }
    std::unique_ptr<z_stream, StreamEnd> guard(&zs);

    // One byte of room beyond the limit tells "exactly the limit" from "too long".
    out.resize(maxOut + 1);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        // zlib counts in 32-bit units; feed and drain in slices below 4 GiB.
        const uInt inSlice = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        const uInt outSlice = static_cast<uInt>(std::min<std::size_t>(outLeft, 1u << 30));
        zs.avail_in = inSlice;
        zs.avail_out = outSlice;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        inLeft -= inSlice - zs.avail_in;
        outLeft -= outSlice - zs.avail_out;
        if (rc == Z_BUF_ERROR || (rc == Z_OK && outLeft == 0) || (rc == Z_OK && inLeft == 0 && zs.avail_out > 0)) {
            if (outLeft == 0)
                err = std::string(name) + " data inflates to more than " + std::to_string(maxOut) + " bytes";
            else
                err = std::string(name) + " stream is truncated";
            return false;
        }
    }
    if (rc != Z_STREAM_END) {
        err = std::string(name) + " stream is corrupt (" + (zs.msg ? zs.msg : "inflate error") + ")";
        return false;
    }
    if (inLeft != 0) {
        err = std::to_string(inLeft) + " bytes follow the end of the " + name + " stream";
        return false;
    }
    out.resize(out.size() - outLeft);
    if (out.size() > maxOut) {
        err = std::string(name) + " data inflates to more than " + std::to_string(maxOut) + " bytes";
        return false;
    }
    return true;
}
