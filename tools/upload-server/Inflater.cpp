#include "Inflater.h"

#include <algorithm>
#include <memory>

#include <zlib.h>

namespace {

struct StreamEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

// zlib counts in 32-bit units; feed and drain it in slices well below that.
constexpr std::size_t kSlice = std::size_t(1) << 30;

}  // namespace

bool Inflater::inflate(Format format, std::string_view in, std::size_t maxOut, std::string& out, std::string& err)
{
    const std::string name = format == Format::Gzip ? "gzip" : "zlib";
    z_stream zs{};
    // 16 + 15 accepts only the gzip wrapper, 15 only the zlib one: a mix-up is an error.
    if (inflateInit2(&zs, format == Format::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
        err = "inflateInit2 failed";
        return false;
    }
    std::unique_ptr<z_stream, StreamEnd> guard(&zs);

    // One byte of room beyond the limit tells "exactly the limit" from "too long". The buffer
    // grows as output comes, so a header that promises gigabytes costs nothing up front.
    const std::size_t cap = maxOut + 1;
    out.resize(std::min(cap, std::max<std::size_t>(in.size() * 4, 1 << 16)));
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == cap) {
                err = name + " data inflates to more than " + std::to_string(maxOut) + " bytes";
                return false;
            }
            out.resize(std::min(cap, out.size() * 2));
        }
        const uInt inSlice = static_cast<uInt>(std::min(in.size() - consumed, kSlice));
        const uInt outSlice = static_cast<uInt>(std::min(out.size() - produced, kSlice));
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
        zs.avail_in = inSlice;
        zs.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        zs.avail_out = outSlice;
        const int rc = ::inflate(&zs, Z_NO_FLUSH);
        consumed += inSlice - zs.avail_in;
        produced += outSlice - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && produced == out.size()))
            continue;
        if (rc == Z_BUF_ERROR)
            err = name + " stream is truncated";
        else
            err = name + " stream is corrupt (" + (zs.msg ? zs.msg : "inflate error") + ")";
        return false;
    }
    out.resize(produced);
    if (produced > maxOut) {
        err = name + " data inflates to more than " + std::to_string(maxOut) + " bytes";
        return false;
    }
    if (consumed != in.size()) {
        err = std::to_string(in.size() - consumed) + " bytes follow the end of the " + name + " stream";
        return false;
    }
    return true;
}
