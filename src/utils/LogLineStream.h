// An output stream that hands each complete line to the log at debug level, for libraries that
// write their own log to a std::ostream.
#pragma once
#include <ostream>
#include <streambuf>
#include <string>

// One writer at a time (a library logger writes under its own lock).
class LogLineStream : public std::ostream {
public:
    LogLineStream();
    LogLineStream(const LogLineStream&) = delete;
    LogLineStream& operator=(const LogLineStream&) = delete;

private:
    class LineBuffer : public std::streambuf {
    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        void put(char c);
        std::string m_line;
    };
    LineBuffer m_buffer;
};
