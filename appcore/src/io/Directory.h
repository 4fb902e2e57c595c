// Joining of path pieces.
#pragma once
#include <string>

namespace Nivora {
namespace IO {

class Directory {
public:
    virtual ~Directory() = default;
    // a + "/" + b, after dropping one trailing "/" of a and one leading "/" of b.
    // Only one slash goes on either side; empty pieces are kept ("" + "x" gives "/x"). Any thread.
    static std::string pathCombin(const std::string& a, const std::string& b);
};

}  // namespace IO
}  // namespace Nivora
