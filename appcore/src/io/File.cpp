#include "io/File.h"

#include <fstream>
#include <vector>

#include <boost/filesystem.hpp>

#include "io/memfile.h"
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

std::shared_ptr<MemFile> File::read_all(const std::string& path)
{
    // A directory opens as a stream here and claims an endless length; only regular files count.
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0)
        return nullptr;
    std::vector<char> bytes(static_cast<size_t>(end));
    in.read(bytes.data(), end);
    // A file that shrank meanwhile gives what was there, not trailing zeros.
    const size_t got = static_cast<size_t>(in.gcount());

    auto mem = std::make_shared<MemFile>();
    if (!mem->Open())
        return nullptr;
    if (got > 0 && mem->Write(bytes.data(), got, 1) != 1)
        return nullptr;
    mem->Seek(0, 0);
    return mem;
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
