/*
 * Sets up the private folder a fuzz target runs in. enterWorkspace first rewrites the command line
 * so relative paths still resolve, then creates a unique folder under TMPDIR (or /tmp), changes
 * into it and points XDG_STATE_HOME inside it. The folder's path is kept in g_workspace, which
 * removeWorkspace reads at exit. writeFixture and silenceStreams are meant to be called after it,
 * since fixture paths are relative to the new current folder.
 */
#include "FuzzWorkspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <boost/filesystem.hpp>

namespace fuzzsupport {
namespace {

std::string g_workspace;

void removeWorkspace()
{
    // The error_code overload keeps removal at exit from throwing; a failed removal is ignored.
    boost::system::error_code ec;
    boost::filesystem::remove_all(g_workspace, ec);
}

class NullBuffer : public std::streambuf {
protected:
    // Each character is reported as written; not_eof keeps an EOF argument from reading as
    // failure.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void makePathArgumentsAbsolute(int* argc, char*** argv)
{
    // Static because the rewritten argv points into these and must outlive the call.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    const boost::filesystem::path here = boost::filesystem::current_path();
    bool artifactsPlaced = false;
    for (int i = 0; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        artifactsPlaced = artifactsPlaced || arg.rfind("-artifact_prefix=", 0) == 0;
        // A relative argument is joined to the start folder, e.g. "corpus" started in /work
        // becomes "/work/corpus".
        texts.push_back(i == 0 || arg.empty() || arg[0] == '-' || arg[0] == '/' ? arg : (here / arg).string());
    }
    // A crash's input goes where the fuzzer was started, not into the workspace.
    if (!artifactsPlaced)
        texts.push_back("-artifact_prefix=" + here.string() + "/");
    // Pointers are taken only after texts stops growing, since its reallocation could move short
    // strings' characters.
    for (std::string& text : texts)
        pointers.push_back(text.data());
    // Keeps the rewritten argv null-terminated, as argv[argc] is.
    pointers.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = pointers.data();
}

}  // namespace

std::string enterWorkspace(int* argc, char*** argv)
{
    makePathArgumentsAbsolute(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    g_workspace = pattern;
    std::atexit(removeWorkspace);
    if (::chdir(g_workspace.c_str()) != 0)
        throw std::runtime_error("cannot enter " + g_workspace);
    // The agent's progress files and folder databases stay in the workspace too.
    ::setenv("XDG_STATE_HOME", (g_workspace + "/state").c_str(), 1);
    return g_workspace;
}

void writeFixture(const std::string& path, std::size_t size, long mtimeSeconds)
{
    const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
    if (!parent.empty() && !boost::filesystem::exists(parent))
        boost::filesystem::create_directories(parent);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its times are set; size 0 gives an empty file.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    const struct timespec times[2] = {{mtimeSeconds, 0}, {mtimeSeconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void silenceStreams()
{
    // Static so the buffer outlives the streams that point to it until the process ends.
    static NullBuffer sink;
    std::cout.rdbuf(&sink);
    std::cerr.rdbuf(&sink);
}

}  // namespace fuzzsupport
