#include "component/JsonTool.h"
#include "utils/AgentLog.h"

#include <fstream>
#include <QCoreApplication>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace {

const Json::CharReaderBuilder& readerBuilder()
{
    // Comments allowed, any root accepted; jsoncpp bounds the nesting depth itself.
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["allowComments"] = true;
        b["strictRoot"] = false;
        return b;
    }();
    return builder;
}

const Json::StreamWriterBuilder& writerBuilder()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = false;  // non-ASCII text as \u escapes, like jsoncpp's FastWriter
        // A comment read from a page would otherwise be written on one line with the JSON
        // after it, which then reads as part of the comment.
        b["commentStyle"] = "None";
        return b;
    }();
    return builder;
}

template <typename Int>
Int leadingInteger(const Json::Value& v)
{
    if (v.isString()) {
        const std::string s = v.asString();
        std::istringstream in(s);
        long long n = 0;
        if (in >> n)
            return static_cast<Int>(n);
        return 0;
    }
    // A number beyond 64 signed bits counts as no number rather than throwing.
    if (v.isInt64())
        return static_cast<Int>(v.asInt64());
    return 0;
}

}  // namespace

bool JsonTool::valuesWithin(const std::string& text, size_t limit)
{
    size_t values = 1;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == ',' || c == '[' || c == '{' || c == ':')
            ++values;
        if (values > limit)
            return false;
    }
    return true;
}

bool JsonTool::loadText(const std::string& text, Json::Value& out)
{
    if (text.empty())
        return false;
    // One reader per thread, kept: making one cost as much as parsing a block's answer, and
    // each parse starts from a clean state.
    thread_local const std::unique_ptr<Json::CharReader> reader(readerBuilder().newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

bool JsonTool::loadFile(const std::string& path, Json::Value& out)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::ostringstream buf;
        buf << in.rdbuf();
        return loadText(buf.str(), out);
    } catch (const std::exception& e) {
        agentLog().debug(QString::fromStdString(e.what()));
        return false;
    }
}

std::string JsonTool::toString(const Json::Value& v)
{
    return Json::writeString(writerBuilder(), v) + "\n";
}

std::string JsonTool::toString(const std::map<std::string, std::string>& m)
{
    Json::Value obj(Json::objectValue);
    for (const auto& kv : m)
        obj[kv.first] = kv.second;
    return toString(obj);
}

int64_t JsonTool::toInt64(const Json::Value& v) { return leadingInteger<int64_t>(v); }

int32_t JsonTool::toInt32(const Json::Value& v) { return leadingInteger<int32_t>(v); }
