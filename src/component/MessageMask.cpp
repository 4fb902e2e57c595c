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

}  // namespace

std::string MessageMask::forLog(const std::string& payload)
{
    Json::Value root;
    if (!JsonTool::loadText(payload, root))
        return payload;
    if (!walk(root))
        return payload;
    std::string text = JsonTool::toString(root);
    text.pop_back();  // the writer's trailing line feed
    return text;
}
