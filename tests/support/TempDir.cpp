/*
 * Gives each test process its own XDG state folder, created during static initialization and
 * removed at exit, and implements throwaway temporary folders with helpers that write bytes or a
 * repeatable pseudo-random pattern and read files whole or by line.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

namespace {

// Every test process keeps the agent's state (its own and that of the agents it starts) in a
// folder of its own, never in the user's ~/.local/state.
struct TestStateHome {
    // Empty when mkdtemp failed; XDG_STATE_HOME is then left as it was and nothing is removed at
    // exit.
    std::string path;
    TestStateHome()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/agent-state-XXXXXX";
        // mkdtemp needs a writable, null-terminated buffer, in which it replaces the XXXXXX.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            return;
        path = buf.data();
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~TestStateHome()
    {
        boost::system::error_code ec;
        if (!path.empty())
            boost::filesystem::remove_all(path, ec);
    }
};
// Built during static initialization, so the variable is set before tests start agents, which
// inherit it; destroyed after main, which removes the folder.
const TestStateHome testStateHome;

}  // namespace

std::string TempDir::stateHome() { return testStateHome.path; }

std::string TempDir::stateRoot() { return stateHome() + "/upload-agent"; }

void TempDir::shareStateRoot()
{
    namespace fs = boost::filesystem;
    const fs::path root(stateRoot());
    boost::system::error_code ec;
    fs::create_directories(root, ec);
    // The state home itself is opened too, so another user can reach root; all_all grants read,
    // write and search to everyone.
    fs::permissions(root.parent_path(), fs::all_all, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_directory(it->symlink_status(ec)))
            fs::permissions(it->path(), fs::all_all, ec);
    fs::permissions(root, fs::all_all, ec);
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/agent-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Unlike the state home, a failure here throws.
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    const std::string p = file(name);
    // This create_directories overload throws on failure, while write errors on the stream go
    // unreported and the path is still returned.
    boost::filesystem::create_directories(boost::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string TempDir::writePattern(const std::string& name, long long n) const
{
    const std::string p = file(name);
    boost::filesystem::create_directories(boost::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 16, '\0');
    // xorshift32 from a fixed seed: every call produces the same bytes, so a shorter pattern file
    // is a prefix of a longer one.
    unsigned x = 2463534242u;
    long long left = n;
    while (left > 0) {
        for (char& c : chunk) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xFF);
        }
        // The last chunk is cut short: n = 100000 writes 65536 bytes, then 34464.
        const long long k = left < static_cast<long long>(chunk.size()) ? left : static_cast<long long>(chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(k));
        left -= k;
    }
    return p;
}

std::string TempDir::readAll(const std::string& path)
{
    // A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> TempDir::readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    // getline drops the '\n' but keeps a '\r' from CRLF ends; a last line without a line end is
    // still returned.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
