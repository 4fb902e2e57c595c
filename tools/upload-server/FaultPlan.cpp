/*
 * Turns fault descriptions from JSON or command-line text into rules, keeps them in a list under a
 * mutex, and hands out the first matching rule for each block request. A rule with a positive
 * count is decremented each time it is taken and removed at zero; any other count keeps it until
 * clear. toJson reports the pending rules with only the members each one's mode uses.
 */
#include "FaultPlan.h"

#include <stdexcept>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "TextTools.h"

namespace {

struct ModeName {
    FaultRule::Mode mode;
    const char* name;
};

// One entry per Mode; nameOf and ruleFor search this table in both directions, so a mode missing
// here can be neither named nor parsed.
const ModeName kModes[] = {
    {FaultRule::Mode::Status, "status"},          {FaultRule::Mode::NotJson, "notJson"},
    {FaultRule::Mode::WrongOffset, "wrongOffset"}, {FaultRule::Mode::Drop, "drop"},
    {FaultRule::Mode::Reset, "reset"},             {FaultRule::Mode::Stall, "stall"},
    {FaultRule::Mode::Fields, "fields"},           {FaultRule::Mode::Delay, "delay"},
    {FaultRule::Mode::Close, "close"},             {FaultRule::Mode::InOrder, "inOrder"},
};

// Longer than any client waits; beyond it a delay is a stall and should be asked for as one.
constexpr int kMaxDelayMs = 3600 * 1000;

FaultRule ruleFor(const std::string& name)
{
    FaultRule r;
    // "status500" is an extra spelling of the status mode; the status itself stays at the default
    // 500.
    if (TextTools::iequals(name, "status500")) {
        r.mode = FaultRule::Mode::Status;
        return r;
    }
    for (const auto& m : kModes)
        if (TextTools::iequals(name, m.name)) {
            r.mode = m.mode;
            return r;
        }
    throw std::invalid_argument("unknown fault mode '" + name +
                                "' (status500, status, notJson, wrongOffset, drop, reset, stall, fields, delay, close, inOrder)");
}

// An absent member gives the fallback; a present one that is not an integer is an error rather
// than ignored.
int intMember(const Json::Value& v, const char* name, int fallback)
{
    if (!v.isMember(name))
        return fallback;
    if (!v[name].isInt())
        throw std::invalid_argument(std::string("\"") + name + "\" must be an integer");
    return v[name].asInt();
}

std::string textMember(const Json::Value& v, const char* name, const std::string& fallback)
{
    if (!v.isMember(name))
        return fallback;
    if (!v[name].isString())
        throw std::invalid_argument(std::string("\"") + name + "\" must be a text");
    return v[name].asString();
}

}  // namespace

const char* FaultRule::nameOf(Mode mode)
{
    for (const auto& m : kModes)
        if (m.mode == mode)
            return m.name;
    return "?";
}

FaultRule FaultRule::fromJson(const Json::Value& v)
{
    if (!v.isObject() || !v["mode"].isString())
        throw std::invalid_argument("a fault needs a \"mode\" text");
    FaultRule r = ruleFor(v["mode"].asString());
    r.status = intMember(v, "status", r.status);
    // Checked for every mode, so the default 500 passes even when the mode uses no status.
    if (r.status < 100 || r.status > 999)
        throw std::invalid_argument("\"status\" must be an HTTP status code");
    r.count = intMember(v, "count", r.count);
    r.blockIndex = intMember(v, "blockIndex", r.blockIndex);
    r.id = textMember(v, "id", r.id);
    r.body = textMember(v, "body", r.body);
    r.msg = textMember(v, "msg", r.msg);
    r.ms = intMember(v, "ms", r.ms);
    if (r.ms < 0 || r.ms > kMaxDelayMs)
        throw std::invalid_argument("\"ms\" must be from 0 to " + std::to_string(kMaxDelayMs));
    if (v.isMember("fields")) {
        // Any JSON value goes back as given, so tests can also send a malformed "fields".
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        r.fieldsJson = Json::writeString(w, v["fields"]);
    }
    return r;
}

FaultRule FaultRule::fromText(const std::string& text)
{
    std::vector<std::string> parts;
    // Splits on every colon and keeps empty pieces: "delay:2::250" gives "delay", "2", "", "250",
    // so count is 2, blockIndex stays -1 and ms is 250.
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    FaultRule r = ruleFor(parts[0]);
    // Only delay takes a fourth field, its ms.
    const std::size_t most = r.mode == Mode::Delay ? 4 : 3;
    if (parts.size() > most)
        throw std::invalid_argument("fault '" + text + "': too many fields");
    std::int64_t n = 0;
    if (parts.size() > 1) {
        if (!TextTools::toInt64(parts[1], n))
            throw std::invalid_argument("fault '" + text + "': count is not a number");
        // count has no range check here; 0 or a negative value makes the rule last until the plan
        // is cleared.
        r.count = static_cast<int>(n);
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!TextTools::toInt64(parts[2], n) || n < 0)
            throw std::invalid_argument("fault '" + text + "': blockIndex is not a number");
        r.blockIndex = static_cast<int>(n);
    }
    if (parts.size() > 3) {
        if (!TextTools::toInt64(parts[3], n) || n < 0 || n > kMaxDelayMs)
            throw std::invalid_argument("fault '" + text + "': ms must be from 0 to " + std::to_string(kMaxDelayMs));
        r.ms = static_cast<int>(n);
    }
    return r;
}

void FaultRule::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["mode"] = nameOf(mode);
    out["count"] = count;
    if (blockIndex >= 0)
        out["blockIndex"] = blockIndex;
    if (!id.empty())
        out["id"] = id;
    // Only members the mode uses are written, so status appears for Status rules only.
    if (mode == Mode::Status)
        out["status"] = status;
    if (mode == Mode::NotJson)
        out["body"] = body;
    if (mode == Mode::WrongOffset)
        out["msg"] = msg;
    if (mode == Mode::Fields && !fieldsJson.empty())
        out["fields"] = fieldsJson;
    if (mode == Mode::Delay)
        out["ms"] = ms;
}

void FaultPlan::add(FaultRule rule)
{
    std::lock_guard<std::mutex> lk(m_mt);
    m_rules.push_back(std::move(rule));
}

void FaultPlan::clear()
{
    std::lock_guard<std::mutex> lk(m_mt);
    m_rules.clear();
}

std::optional<FaultRule> FaultPlan::take(int blockIndex, const std::string& id)
{
    std::lock_guard<std::mutex> lk(m_mt);
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        // Rules are tried in the order they were added; a negative blockIndex or an empty id on
        // the rule matches any request.
        if (it->blockIndex >= 0 && it->blockIndex != blockIndex)
            continue;
        if (!it->id.empty() && it->id != id)
            continue;
        // Copied before the erase, which invalidates the iterator, so the caller gets the rule as
        // it was when matched, its count not yet decremented.
        FaultRule r = *it;
        if (it->count > 0 && --it->count == 0)
            m_rules.erase(it);
        return r;
    }
    return std::nullopt;
}

void FaultPlan::toJson(Json::Value& out) const
{
    std::lock_guard<std::mutex> lk(m_mt);
    out = Json::Value(Json::arrayValue);
    for (const auto& r : m_rules) {
        Json::Value v;
        r.toJson(v);
        out.append(v);
    }
}
