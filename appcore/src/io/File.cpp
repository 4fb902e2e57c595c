#include "io/File.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include "utils/UnitConvert.h"

namespace Nivora {
namespace IO {

int64_t File::file_size(const std::string& path)
{
    return static_cast<int64_t>(boost::filesystem::file_size(path));
}

std::string File::file_len(const std::string& path)
{
    return UnitConvert::toUnit(file_size(path));
}

bool File::WriteAll(const char* path, const std::string& text)
{
    if (path == nullptr)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

}  // namespace IO
}  // namespace Nivora
