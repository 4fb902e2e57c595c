/*
 * Stores each uploaded file as one file named after its identifier in a folder the constructor
 * creates, and writes each block at its own byte offset with positioned writes, so blocks may
 * arrive in any order or more than once. write checks the identifier, offset and length first,
 * then writes the data, then optionally sets the file's final length.
 */
#include "BlockStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

BlockStore::BlockStore(std::string dir) : m_dir(std::move(dir))
{
    // mkdir -p, one level at a time.
    for (std::size_t pos = 1; pos <= m_dir.size(); ++pos) {
        if (pos != m_dir.size() && m_dir[pos] != '/')
            continue;
        const std::string part = m_dir.substr(0, pos);
        // A prefix that already exists (EEXIST) is accepted; any other error stops construction.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + part + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(m_dir + " is not a folder");
}

bool BlockStore::validId(std::string_view id)
{
    if (id.empty() || id.size() > 128)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string BlockStore::pathOf(std::string_view id) const { return m_dir + "/" + std::string(id) + ".bin"; }

bool BlockStore::write(std::string_view id, std::int64_t offset, std::string_view data,
                       std::optional<std::int64_t> fileLength, std::string& err) const
{
    if (!validId(id)) {
        err = "id '" + std::string(id) + "' is not usable as a file name";
        return false;
    }
    if (offset < 0) {
        err = "negative block offset";
        return false;
    }
    if (fileLength && *fileLength < 0) {
        err = "negative file length";
        return false;
    }
    const std::string path = pathOf(id);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        // A short write continues from offset + done; an interrupted call is retried, and a zero
        // return is reported as EIO so the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fileLength && ::ftruncate(fd.get(), static_cast<off_t>(*fileLength)) != 0) {
        err = "cannot cut " + path + " to " + std::to_string(*fileLength) + " bytes: " + std::strerror(errno);
        return false;
    }
    return true;
}
