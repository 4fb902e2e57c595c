#include "component/MessageMask.h"

#include "component/JsonTool.h"

namespace {

const char* const kMask = "***";

void maskMember(Json::Value& obj, const char* name)
{
    if (obj.isObject() && obj.isMember(name) && !obj[name].isNull())
        obj[name] = kMask;
}

void maskConfig(Json::Value& cfg)
{
    maskMember(cfg, "AuthPass");
    maskMember(cfg, "ProxyPwd");
    maskMember(cfg, "Cookie");
    if (cfg.isMember("Proxy"))
        maskMember(cfg["Proxy"], "pwd");
    if (cfg.isMember("security"))
        maskMember(cfg["security"], "key");
}

// Returns whether anything was masked.
bool walk(Json::Value& v)
{
    bool masked = false;
    if (v.isString()) {
        const std::string text = v.asString();
        const std::string shown = MessageMask::maskUrl(text);
        if (shown != text) {
            v = shown;
            return true;
        }
        return false;
    }
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            Json::Value& child = v[name];
            if (name == "config" && child.isObject()) {
                maskConfig(child);
                masked = true;
            }
            masked = walk(child) || masked;
        }
    } else if (v.isArray()) {
        for (Json::Value& child : v)
            masked = walk(child) || masked;
    }
    return masked;
}

// Whether masking could change anything: a "config" object, or an address with a user in it.
bool mayHoldSecrets(const Json::Value& v)
{
    if (v.isString()) {
        const std::string text = v.asString();
        return text.find("://") != std::string::npos && text.find('@') != std::string::npos;
    }
    if (v.isObject()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            if ((it.name() == "config" && it->isObject()) || mayHoldSecrets(*it))
                return true;
    } else if (v.isArray()) {
        for (const auto& child : v)
            if (mayHoldSecrets(child))
                return true;
    }
    return false;
}

std::string cut(std::string text)
{
    if (text.size() <= MessageMask::kShown)
        return text;
    const size_t whole = text.size();
    text.resize(MessageMask::kShown);
    // Never end inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80))
        text.pop_back();
    return text + "... (" + std::to_string(whole) + " bytes)";
}

}  // namespace

std::string MessageMask::maskUrl(const std::string& text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = text.find_first_of("/?#", hostStart);
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at == std::string::npos || at < hostStart)
        return text;
    const size_t colon = text.find(':', hostStart);
    if (colon == std::string::npos || colon > at)
        return text;
    return text.substr(0, colon + 1) + kMask + text.substr(at);
}

std::string MessageMask::forLog(const std::string& payload)
{
    Json::Value root;
    const bool parsed = !payload.empty() && JsonTool::loadText(payload, root);
    return forLog(payload, root, parsed);
}

std::string MessageMask::forLog(const std::string& payload, const Json::Value& root, bool parsed)
{
    if (payload.empty())
        return payload;
    if (!parsed)
        return "(" + std::to_string(payload.size()) + " bytes that are not JSON)";
    if (!mayHoldSecrets(root))
        return cut(payload);
    Json::Value copy = root;
    if (!walk(copy))
        return cut(payload);
    std::string text = JsonTool::toString(copy);
    text.pop_back();  // the writer's trailing line feed
    return cut(text);
}
