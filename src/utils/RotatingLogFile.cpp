#include "utils/RotatingLogFile.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RotatingLogFile::RotatingLogFile(std::string path, long long maxBytes, int keep)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_keep(keep < 0 ? 0 : keep)
{
}

RotatingLogFile::~RotatingLogFile()
{
    if (m_file)
        std::fclose(m_file);
}

bool RotatingLogFile::open()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    // The log names the user's files: readable by its owner only.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    m_file = ::fdopen(fd, "a");
    // Unbuffered: each line goes out in the one write of writeLine.
    if (m_file)
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    if (!m_file) {
        ::close(fd);
        return false;
    }
    struct stat st {};
    m_size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    return true;
}

void RotatingLogFile::writeLine(const std::string& line)
{
    const long long bytes = static_cast<long long>(line.size()) + 1;
    // A file that holds something already is set aside first; one huge line still gets written.
    if (m_file && m_size > 0 && m_size + bytes > m_maxBytes)
        rotate();
    if (!m_file)
        return;
    // One write of the whole line: another agent of the same user appending to this file (a
    // test, a second session) never cuts into it. At once: the last lines before a crash are
    // the ones a support request needs.
    std::string whole = line;
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), m_file);
    std::fflush(m_file);
    m_size += bytes;
}

void RotatingLogFile::rotate()
{
    std::fclose(m_file);
    m_file = nullptr;
    if (m_keep == 0) {
        std::remove(m_path.c_str());
    } else {
        std::remove((m_path + "." + std::to_string(m_keep)).c_str());
        for (int i = m_keep - 1; i >= 1; --i)
            std::rename((m_path + "." + std::to_string(i)).c_str(), (m_path + "." + std::to_string(i + 1)).c_str());
        std::rename(m_path.c_str(), (m_path + ".1").c_str());
    }
    open();
    m_size = 0;
}
