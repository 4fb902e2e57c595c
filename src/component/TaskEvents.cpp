/*
 * Builds each page event as a Json::Value, starting from an object with a name and an id. Two
 * events are written as text directly: md5ProcessText, sent for each hashed chunk, and
 * folderMd5Complete, which wraps folder text that is already written. Those text paths copy the
 * compact writer's layout, with members sorted by name and a trailing line feed, so their output
 * matches what the writer makes.
 */
#include "component/TaskEvents.h"

#include <cstring>

#include "component/JsonTool.h"
#include "component/UperSpeeder.h"

namespace {

Json::Value event(const char* name, const std::string& id)
{
    Json::Value v(Json::objectValue);
    v["name"] = name;
    v["id"] = id;
    return v;
}

void putProgress(Json::Value& v, const TaskEvents::Progress& p)
{
    v["percent"] = p.percent;
    v["time"] = p.time;
    v["lenPost"] = p.lenPost;
    v["speed"] = p.speed;
    // lenSvr is the only number among the progress members, the others being display texts; the
    // cast picks Json::Value's 64-bit integer form.
    v["lenSvr"] = static_cast<Json::Int64>(p.lenSvr);
}

}  // namespace

TaskEvents::Progress TaskEvents::progressOf(const UperSpeeder& sp, int64_t lenSvr)
{
    return Progress{sp.percent(), sp.time(), sp.lenSend(), sp.speed(), lenSvr};
}

Json::Value TaskEvents::md5Process(const std::string& id, const std::string& percent)
{
    Json::Value v = event("md5_process", id);
    v["percent"] = percent;
    return v;
}

std::string TaskEvents::md5ProcessText(const std::string& id, const char* percent)
{
    // Texts the writer would escape (quotes, backslashes, control or non-ASCII bytes) take the
    // writer's way.
    const auto plain = [](const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
                return false;
        }
        return true;
    };
    const size_t percentLen = std::strlen(percent);
    if (!plain(id.data(), id.size()) || !plain(percent, percentLen))
        return JsonTool::toString(md5Process(id, percent));
    // Members in name order, as the compact writer puts them.
    static const char head[] = "{\"id\":\"";
    static const char middle[] = "\",\"name\":\"md5_process\",\"percent\":\"";
    static const char tail[] = "\"}\n";
    std::string out;
    // sizeof counts each array's terminating zero, so the reservation is three bytes more than
    // what is appended.
    out.reserve(sizeof head + id.size() + sizeof middle + percentLen + sizeof tail);
    // For id "a1" and percent "45%" the result is {"id":"a1","name":"md5_process","percent":"45%"}
    // followed by a line feed.
    out.append(head, sizeof head - 1).append(id).append(middle, sizeof middle - 1);
    out.append(percent, percentLen).append(tail, sizeof tail - 1);
    return out;
}

Json::Value TaskEvents::md5Complete(const std::string& id, const std::string& digest)
{
    Json::Value v = event("md5_complete", id);
    v["md5"] = digest;
    return v;
}

Json::Value TaskEvents::md5Error(const std::string& id, uint16_t code)
{
    Json::Value v = event("md5_error", id);
    v["value"] = std::to_string(code);
    return v;
}

Json::Value TaskEvents::folderMd5Error(const std::string& id) { return event("md5_error", id); }

std::string TaskEvents::folderMd5Complete(const std::string& id, std::string folderText)
{
    // Without this, the folder text's line feed would land inside the object before the ',"id"'
    // member.
    if (!folderText.empty() && folderText.back() == '\n')
        folderText.pop_back();
    const auto around = folderMd5CompleteAround(id);
    return around.first + std::move(folderText) + around.second;
}

std::pair<std::string, std::string> TaskEvents::folderMd5CompleteAround(const std::string& id)
{
    // The members stay sorted by name, as the compact writer puts them: "data", "id", "name".
    const std::string tail = JsonTool::toString(event("md5_complete", id));
    // tail is the compact text of {"id":...,"name":"md5_complete"} with its line feed. Dropping
    // its opening brace and prefixing a comma lets it carry on the object after "data", which
    // sorts before "id".
    return {"{\"data\":", "," + tail.substr(1)};
}

Json::Value TaskEvents::postProcess(const std::string& id, const Progress& p)
{
    Json::Value v = event("post_process", id);
    putProgress(v, p);
    return v;
}

Json::Value TaskEvents::folderPostProcess(const std::string& id, const Progress& p, int32_t fileIndex,
                                          int32_t fileCount)
{
    Json::Value v = postProcess(id, p);
    v["fileIndex"] = fileIndex;
    v["fileCount"] = fileCount;
    return v;
}

Json::Value TaskEvents::postComplete(const std::string& id) { return event("post_complete", id); }

Json::Value TaskEvents::folderPostComplete(const std::string& id, int32_t completes, int32_t fileCount)
{
    Json::Value v = postComplete(id);
    v["completes"] = completes;
    v["fileCount"] = fileCount;
    return v;
}

Json::Value TaskEvents::postStoped(const std::string& id) { return event("post_stoped", id); }

Json::Value TaskEvents::postError(const std::string& id, uint16_t code, const std::string& msg,
                                  const Json::Value& record)
{
    // The record's members are kept and name, id, value and msg are written over them, so a
    // record's own id is replaced by the task's.
    Json::Value v = record.isObject() ? record : Json::Value(Json::objectValue);
    v["name"] = "post_error";
    v["id"] = id;
    // Here the code is a JSON integer, while md5Error sends its code as decimal text.
    v["value"] = static_cast<Json::UInt>(code);
    v["msg"] = msg;
    return v;
}

Json::Value TaskEvents::scanProcess(const std::string& id, int32_t count, const std::string& size)
{
    Json::Value v = event("scan_process", id);
    v["count"] = count;
    v["size"] = size;
    return v;
}

// Unlike the other events built here, this one has no id.
Json::Value TaskEvents::scanComplete()
{
    Json::Value v(Json::objectValue);
    v["name"] = "scan_complete";
    return v;
}
