/*
 * Collects written characters into `m_line` and, at each '\n', logs the text so far at debug
 * level. With no put area set, every character reaches `overflow` or `xsputn`.
 */
#include "utils/LogLineStream.h"

#include "utils/AgentLog.h"

// The base gets a null buffer, because `m_buffer` is only constructed after the base.
LogLineStream::LogLineStream() : std::ostream(nullptr) { rdbuf(&m_buffer); }

LogLineStream::LineBuffer::int_type LogLineStream::LineBuffer::overflow(int_type ch)
{
    if (!traits_type::eq_int_type(ch, traits_type::eof()))
        put(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
}

std::streamsize LogLineStream::LineBuffer::xsputn(const char* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i)
        put(s[i]);
    return n;
}

void LogLineStream::LineBuffer::put(char c)
{
    if (c != '\n') {
        m_line += c;
        return;
    }
    agentLog().debug(QString::fromStdString(m_line));
    m_line.clear();
}
