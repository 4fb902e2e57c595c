/*
 * Reads typed members of the current node through chained attr() calls, each overload deciding on
 * its own when its target is written. Missing or null members leave targets as they were, strings
 * are trimmed, and both integer widths share the one rule in readInteger.
 */
#include "utils/JsonReader.h"

#include <json/writer.h>

#include <limits>

#include <boost/algorithm/string/trim.hpp>

namespace {

// Shared by the 32- and 64-bit rules: strings parse from their start, integral numbers in
// range are taken, everything else leaves the target alone.
template <typename Int, typename Parse>
void readInteger(const Json::Value& m, Int& v, Parse parse)
{
    // Null, {} and [] count as absent, while a non-empty array or object falls through to the
    // numeric check and is ignored there.
    if (m.isNull() || ((m.isArray() || m.isObject()) && m.empty()))
        return;
    if (m.isString()) {
        // stoi and stoll read a leading number and ignore the rest, so " 42px" gives 42.
        v = static_cast<Int>(parse(m.asString()));
        return;
    }
    // Bools are excluded explicitly, so true never becomes 1.
    if (!m.isNumeric() || m.isBool())
        return;
    // A 32-bit target uses isInt and a 64-bit one isInt64, so 5000000000 leaves an int32_t
    // unchanged but fills an int64_t, and a whole real such as 3.0 passes.
    if (std::numeric_limits<Int>::digits < 63 ? m.isInt() : m.isInt64())
        v = static_cast<Int>(m.asInt64());
}

}  // namespace

JsonReader& JsonReader::attr(const std::string& n, std::string& v)
{
    // get with a default never adds the member; an empty or missing text keeps v, but v is trimmed
    // either way, so a preset default loses its blanks too.
    const std::string text = m_node->get(n, "").asString();
    if (!text.empty())
        v = text;
    boost::algorithm::trim(v);
    return *this;
}

JsonReader& JsonReader::attr(const std::string& n, bool& v)
{
    if (m_node->isMember(n))
        v = (*m_node)[n].asBool();
    return *this;
}

JsonReader& JsonReader::attr(const std::string& n, int32_t& v)
{
    // Through a const reference, operator[] returns null for a missing name instead of inserting
    // the member into the node.
    readInteger(static_cast<const Json::Value&>((*m_node)[n]), v,
                [](const std::string& s) { return std::stoi(s); });
    return *this;
}

JsonReader& JsonReader::attr(const std::string& n, int64_t& v)
{
    readInteger(static_cast<const Json::Value&>((*m_node)[n]), v,
                [](const std::string& s) { return std::stoll(s); });
    return *this;
}

JsonReader& JsonReader::attr(const std::string& n, std::atomic<int64_t>& v)
{
    // This goes through the int64_t rule, with a separate load and store.
    int64_t copy = v.load();
    attr(n, copy);
    v.store(copy);
    return *this;
}

JsonReader& JsonReader::attr(const std::string& n, std::map<std::string, std::string>& v)
{
    const Json::Value& m = (*m_node)[n];
    // Only an object holds fields; a nested object or array is kept as its compact JSON text.
    if (!m.isObject())
        return *this;
    for (const std::string& name : m.getMemberNames()) {
        const Json::Value& item = m[name];
        std::string text;
        if (item.isObject() || item.isArray()) {
            // emitUTF8 false makes the writer escape non-ASCII characters.
            Json::StreamWriterBuilder compact;
            compact["indentation"] = "";
            compact["emitUTF8"] = false;
            text = Json::writeString(compact, item);
        } else {
            text = item.asString();
        }
        boost::algorithm::trim(text);
        // emplace leaves keys already in v with their old values.
        v.emplace(name, text);
    }
    return *this;
}
