// Whole-file operations: size, size text, whole-file read and write.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class MemFile;

namespace Nivora {
namespace IO {

// Class-level only; no shared state, any thread.
class File {
public:
    virtual ~File() = default;

    // Size in bytes; throws boost::filesystem::filesystem_error when it cannot be read
    // (missing file, directory).
    static int64_t file_size(const std::string& path);
    // file_size as text, e.g. "1.50MB".
    static std::string file_len(const std::string& path);
    // The whole file, read in binary mode, in a new MemFile positioned at 0; null when the file
    // cannot be opened for reading.
    static std::shared_ptr<MemFile> read_all(const std::string& path);
    // Creates or truncates path and writes text in binary mode; parent folders are not made.
    // Returns whether the open and the write both worked.
    static bool WriteAll(const char* path, const std::string& text);
};

}  // namespace IO
}  // namespace Nivora
