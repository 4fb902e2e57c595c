#include "utils/StateDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {


std::string homeDir()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

bool makeDirs(const std::string& dir)
{
    // Every missing level is made 0700: the folders above hold other programs' state too,
    // and ours holds the names of the user's files.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            out.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out;
}

std::string errnoText(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// Copies a file's bytes to a new file of mode 0600 (a move between file systems).
bool copyFile(const std::string& from, const std::string& to, std::string& error)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = errnoText("cannot read", from, errno);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        error = errnoText("cannot create", to, errno);
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText("cannot read", from, errno);
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = errnoText("cannot write", to, errno);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fsync(out) == 0;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

bool isRegular(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool moveFile(const std::string& from, const std::string& to, std::string& error)
{
    if (::rename(from.c_str(), to.c_str()) == 0) {
        ::chmod(to.c_str(), 0600);
        return true;
    }
    if (errno != EXDEV) {
        error = errnoText("cannot move", from, errno);
        return false;
    }
    if (!copyFile(from, to, error))
        return false;
    if (::unlink(from.c_str()) != 0) {
        // Both copies would be taken as the state: the new one goes again.
        error = errnoText("cannot remove", from, errno);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string StateDir::path()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    const std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDir() + "/.local/state";
    // One spelling, so the state of a file is found under one name whatever the variable holds.
    return normalPath(base + "/upload-agent");
}

std::string StateDir::ensure()
{
    const std::string dir = path();
    return makeDirs(dir) ? dir : std::string();
}

std::string StateDir::normalPath(const std::string& path)
{
    if (path.empty())
        return path;
    const bool absolute = path[0] == '/';
    std::string out = absolute ? "/" : "";
    for (const std::string& part : components(path)) {
        if (part == ".")
            continue;
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += part;
    }
    return out.empty() ? std::string(".") : out;
}

std::string StateDir::placeFor(const std::string& thing, const std::string& name)
{
    const std::string base = path();
    if (base.empty() || thing.empty())
        return std::string();
    const std::string absolute = thing[0] == '/' ? thing : fs::absolute(thing).string();
    std::vector<std::string> kept;
    for (const std::string& part : components(absolute)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (!kept.empty())
        kept.pop_back();  // the thing itself: its state sits in the folder that holds it
    std::string out = base;
    for (const std::string& part : kept)
        out += "/" + part;
    return out + "/" + name;
}

bool StateDir::prepare(const std::string& statePath, std::string& error)
{
    const size_t slash = statePath.rfind('/');
    if (statePath.empty() || statePath[0] != '/' || slash == std::string::npos) {
        error = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    std::string dir;
    for (const std::string& part : components(statePath.substr(0, slash))) {
        dir += "/" + part;
        if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        // A folder we may not create (e.g. /home) is fine as long as it is already there.
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        error = errnoText("cannot create", dir, errno);
        return false;
    }
    return true;
}

bool StateDir::adopt(const std::string& oldPath, const std::string& statePath, std::string& error)
{
    if (oldPath.empty() || statePath.empty() || oldPath == statePath || !isRegular(oldPath))
        return true;  // nothing of ours at the old place
    if (isRegular(statePath)) {
        // The state folder's copy was written by a later run: the old one only misleads.
        ::unlink((oldPath + "-journal").c_str());
        if (::unlink(oldPath.c_str()) != 0) {
            error = errnoText("cannot remove", oldPath, errno);
            return false;
        }
        return true;
    }
    if (!prepare(statePath, error))
        return false;
    // A hot journal belongs to its database: moved first, so the database never arrives without it.
    const std::string oldJournal = oldPath + "-journal";
    if (isRegular(oldJournal) && !moveFile(oldJournal, statePath + "-journal", error))
        return false;
    return moveFile(oldPath, statePath, error);
}
