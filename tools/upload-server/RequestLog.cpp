/*
 * Keeps a numbered record of requests. Each line gets the next sequence number under the mutex and
 * is appended to the report file when one is open. The newest lines are also kept in memory, up to
 * kKeep. toJsonText renders the kept lines with the total count, and clear empties both the lines
 * and the count.
 */
#include "RequestLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

namespace {

int openReport(const std::string& filePath)
{
    if (filePath.empty())
        return -1;
    // With O_APPEND each write lands at the end of the file, even when other writers share it.
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open report file " + filePath + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

RequestLog::RequestLog(const std::string& filePath) : m_fd(openReport(filePath)) {}

void RequestLog::add(std::string_view beforeSeq, std::string_view afterSeq)
{
    std::string line;
    line.reserve(beforeSeq.size() + afterSeq.size() + 32);
    line.append(beforeSeq).append("\"seq\":");
    std::lock_guard<std::mutex> lk(m_mt);
    // The number is taken under the lock, so the order of the numbers matches the order of the
    // file and of m_lines.
    line.append(std::to_string(++m_seq)).append(",").append(afterSeq);
    if (m_fd) {
        line += '\n';
        // One write per line with O_APPEND keeps lines whole; a failed report write must not
        // fail the upload, so its result is only looked at to finish short writes.
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_fd.get(), line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // The newline exists only for the file; the kept copy is stored without it.
        line.pop_back();
    }
    m_lines.push_back(std::move(line));
    if (m_lines.size() > kKeep)
        m_lines.pop_front();
}

std::string RequestLog::toJsonText(const Json::Value& extra) const
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    std::string s = "{";
    for (const auto& name : extra.getMemberNames())
        s += Json::valueToQuotedString(name.c_str()) + ':' + Json::writeString(w, extra[name]) + ',';
    std::lock_guard<std::mutex> lk(m_mt);
    // count is every line numbered since the last clear, so it can exceed the number of kept
    // lines. Each kept line is inserted as it is, which means it must already be a JSON value.
    s += "\"count\":" + std::to_string(m_seq) + ",\"requests\":[";
    bool first = true;
    for (const auto& l : m_lines) {
        if (!first)
            s += ',';
        s += l;
        first = false;
    }
    s += "]}";
    return s;
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lk(m_mt);
    m_lines.clear();
    // Numbering restarts at one, while the report file keeps its earlier lines.
    m_seq = 0;
}
