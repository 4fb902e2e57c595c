// Writes JSON text straight into a string, byte for byte as jsoncpp's compact writer (no
// indentation) writes the same value, so that a report entry costs a few appends instead of a
// tree of values and a writer. The caller gives an object's members in jsoncpp's order: by
// name, compared byte by byte. Not thread-safe; one per string being written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class CompactJson {
public:
    explicit CompactJson(std::string& out) : m_out(out) {}
    CompactJson(const CompactJson&) = delete;
    CompactJson& operator=(const CompactJson&) = delete;

    CompactJson& beginObject();
    CompactJson& endObject();
    CompactJson& beginArray();
    CompactJson& endArray();
    // The name of the next member; its value follows.
    CompactJson& key(std::string_view name);
    CompactJson& text(std::string_view value);
    CompactJson& number(std::int64_t value);
    CompactJson& unsignedNumber(std::uint64_t value);
    CompactJson& boolean(bool value);

    // A JSON string with jsoncpp's escapes: control characters, quotes and backslashes, and
    // every non-ASCII character as \u escapes (invalid UTF-8 as U+FFFD).
    static void appendQuoted(std::string& out, std::string_view value);

private:
    // The comma between two values or members of the same object or array.
    void separate();

    std::string& m_out;
    bool m_afterValue = false;
};
