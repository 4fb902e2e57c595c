// Running a program to its end with a deadline, without a shell.
#include "RunProgram.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "AgentProcess.h"
#include "TempDir.h"

std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to "/usr/bin:/bin".
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "::" or a leading colon, means the current directory; the
        // first executable candidate wins.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int timeoutMs)
{
    ProgramOutput result;
    // A name containing a slash is used as given, relative or not, without any PATH lookup.
    const std::string full = program.find('/') == std::string::npos ? findInPath(program) : program;
    if (full.empty()) {
        result.status = 127;
        result.err = program + ": not found in PATH";
        return result;
    }
    // Output goes to files in a folder that is removed when the function returns, after both files
    // have been read.
    const TempDir outputs;
    ChildProcess child;
    child.start(full, args, env, outputs.file("out"), outputs.file("err"));
    result.status = child.wait(timeoutMs);
    // -1 means the deadline passed; the child is killed before its partial output is read.
    if (result.status == -1)
        child.kill();
    result.out = TempDir::readAll(outputs.file("out"));
    result.err = TempDir::readAll(outputs.file("err"));
    return result;
}
