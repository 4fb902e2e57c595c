/*
 * Joins two path pieces, adding one separator at the seam.
 */
#include "io/Directory.h"

namespace Nivora {
namespace IO {

std::string Directory::pathCombin(const std::string& a, const std::string& b)
{
    std::string out = a;
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    out += '/';
    // For example, "a/" and "/b" give "a/b".
    if (!b.empty() && b.front() == '/')
        out.append(b, 1, std::string::npos);
    else
        out += b;
    return out;
}

}  // namespace IO
}  // namespace Nivora
