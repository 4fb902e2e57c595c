/*
 * Appends JSON tokens to a caller's string and tracks only whether the last token was a complete
 * value, so that a comma goes in before the next one. Strings of printable ASCII are quoted here
 * directly; any other string goes through jsoncpp so that its escaping is matched.
 */
#include "CompactJson.h"

#include <json/value.h>
#include <json/writer.h>

namespace {

// Printable ASCII is written as it is, but for the quote and the backslash.
bool printable(std::string_view s)
{
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7f)
            return false;
    }
    return true;
}

}  // namespace

void CompactJson::appendQuoted(std::string& out, std::string_view value)
{
    if (printable(value)) {
        out += '"';
        // Copies each run up to the next quote or backslash, then that character behind a
        // backslash; for a"b this appends a, \", b.
        for (std::size_t from = 0; from < value.size();) {
            const std::size_t at = value.find_first_of("\"\\", from);
            out.append(value.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
            if (at == std::string_view::npos)
                break;
            out += '\\';
            out += value[at];
            from = at + 1;
        }
        out += '"';
        return;
    }
    // Rare in a report (paths in other scripts, binary field values): jsoncpp itself writes
    // them, so its escapes and its handling of invalid UTF-8 are followed exactly.
    static const Json::StreamWriterBuilder compact = [] {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        return w;
    }();
    out += Json::writeString(compact, Json::Value(value.data(), value.data() + value.size()));
}

void CompactJson::separate()
{
    // After beginObject, key("a") and number(1) the flag is true, so key("b") adds a comma, giving
    // {"a":1,"b":.
    if (m_afterValue)
        m_out += ',';
}

CompactJson& CompactJson::beginObject()
{
    separate();
    m_out += '{';
    m_afterValue = false;
    return *this;
}

CompactJson& CompactJson::endObject()
{
    m_out += '}';
    // The closed object counts as one whole value, so a sibling written next gets its comma.
    m_afterValue = true;
    return *this;
}

CompactJson& CompactJson::beginArray()
{
    separate();
    m_out += '[';
    m_afterValue = false;
    return *this;
}

CompactJson& CompactJson::endArray()
{
    m_out += ']';
    m_afterValue = true;
    return *this;
}

CompactJson& CompactJson::key(std::string_view name)
{
    separate();
    appendQuoted(m_out, name);
    m_out += ':';
    // False so that the member's value follows the colon with no comma.
    m_afterValue = false;
    return *this;
}

CompactJson& CompactJson::text(std::string_view value)
{
    separate();
    appendQuoted(m_out, value);
    m_afterValue = true;
    return *this;
}

CompactJson& CompactJson::number(std::int64_t value)
{
    separate();
    m_out += std::to_string(value);
    m_afterValue = true;
    return *this;
}

CompactJson& CompactJson::unsignedNumber(std::uint64_t value)
{
    separate();
    m_out += std::to_string(value);
    m_afterValue = true;
    return *this;
}

CompactJson& CompactJson::boolean(bool value)
{
    separate();
    m_out += value ? "true" : "false";
    m_afterValue = true;
    return *this;
}
