// An append-only text file that is renamed aside (path.1, path.2, ...) when it reaches its size.
#pragma once
#include <cstdio>
#include <string>

// Not thread-safe: its owner serialises the calls.
class RotatingLogFile {
public:
    // keep: how many old files stay (path.1 is the newest); 0 keeps none.
    RotatingLogFile(std::string path, long long maxBytes, int keep);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Opens (creating with mode 0600) and appends; false if it cannot.
    bool open();
    // Writes the bytes and a line feed, rotating first when they would pass the size.
    void writeLine(const std::string& line);
    const std::string& path() const { return m_path; }

private:
    void rotate();

    std::string m_path;
    long long m_maxBytes;
    int m_keep;
    std::FILE* m_file = nullptr;
    long long m_size = 0;
};
