// What the server received, for tests to read: one JSON object per block request, kept in
// memory (the most recent 100,000) and optionally appended to a file as JSON lines.
// Thread-safe.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace Json {
class Value;
}

class RequestLog {
public:
    // filePath empty: memory only. Throws std::runtime_error when the file cannot be opened.
    explicit RequestLog(const std::string& filePath);
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Numbers an entry ("seq", from 1) and keeps it: its JSON text is beforeSeq, the member
    // "seq", then afterSeq (beforeSeq ends with a comma, afterSeq closes the object).
    void add(std::string_view beforeSeq, std::string_view afterSeq);
    // {"count": total seen, "requests": [...]} as compact JSON text, after the members of the
    // object `extra`.
    std::string toJsonText(const Json::Value& extra) const;
    void clear();

private:
    static constexpr std::size_t kKeep = 100000;
    mutable std::mutex m_mt;
    std::deque<std::string> m_lines;  // compact JSON, one per request
    long long m_seq = 0;
    UniqueFd m_fd;
};
