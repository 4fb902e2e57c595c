// A temporary folder removed with everything in it when the object goes.
#pragma once
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() joined with a relative name.
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes bytes (creating parent folders) and returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // A file of n bytes of a repeatable pattern.
    std::string writePattern(const std::string& name, long long n) const;
    static std::string readAll(const std::string& path);
    // The file's lines, without their line ends.
    static std::vector<std::string> readLines(const std::string& path);
    // The XDG_STATE_HOME of this test process: a temporary folder of its own, set at start
    // (removed at exit), that the agents it starts get too.
    static std::string stateHome();
    // The agent's state folder in it.
    static std::string stateRoot();
    // Lets an agent of another user (an unprivileged namespace) write that state folder.
    static void shareStateRoot();

private:
    std::string m_path;
};
