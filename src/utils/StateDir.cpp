#include "utils/StateDir.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::string StateDir::path()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    const std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDir() + "/.local/state";
    return base + "/upload-agent";
}

std::string StateDir::ensure()
{
    const std::string dir = path();
    return makeDirs(dir) ? dir : std::string();
}
