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
    // Writes text to a new file beside path (mode 0600, created afresh, so no link is
    // followed), flushes it to disk and renames it over path: the old file stays whole until
    // the new one is complete. False with the reason in error when a step fails; path is then
    // as it was.
    static bool ReplaceAll(const std::string& path, const std::string& text, std::string& error);

    enum class ReadResult { Ok, Missing, NotRegular, Failed };
    // The whole of a regular file, without following a link at path.
    static ReadResult ReadNoFollow(const std::string& path, std::string& out);
};

}  // namespace IO
}  // namespace Nivora
