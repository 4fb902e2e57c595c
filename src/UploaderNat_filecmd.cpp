// The file task commands: add a known path, hash, upload, stop, and delete saved progress.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "component/StateFiles.h"
#include "component/TaskEvents.h"
#include "model/FileData.h"
#include "utils/JsonReader.h"
#include "utils/StateDir.h"

namespace {

// The page's "pathLoc", written one way, and put back into the command for what reads it later.
std::string normalisedPath(Json::Value& cmd)
{
    std::string path;
    JsonReader(cmd).attr("pathLoc", path);
    path = StateDir::normalPath(path);
    if (cmd.isObject())
        cmd["pathLoc"] = path;
    return path;
}

}  // namespace

void UploaderNat::refuse(const std::string& id, uint16_t code, const std::string& msg)
{
    Json::Value v = TaskEvents::postError(id, code, msg);
    sendJson(v);
}

std::string UploaderNat::fileFault(const std::string& path)
{
    if (path.empty())
        return "no path was given";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "cannot examine " + path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return path + " is a folder, not a file";
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    return std::string();
}

void UploaderNat::add_file(Json::Value& cmd)
{
    init(cmd);
    const std::string path = normalisedPath(cmd);
    if (path.empty())
        return;  // as "add_folder": a page that names nothing is not answered
    const std::string fault = fileFault(path);
    if (!fault.empty()) {
        Json::Value error(Json::objectValue);
        error["name"] = "add_file_error";
        error["path"] = path;
        error["msg"] = fault;
        sendJson(error);
        return;
    }
    auto f = FileData::build(configSnapshot(), &m_tsk);
    f->setPathLoc(path);
    f->setFields(cmd["fields"]);
    sendFiles({f});
}

void UploaderNat::check_file(Json::Value& cmd)
{
    auto f = FileData::build(configSnapshot(), &m_tsk);
    // The page's id is taken over as it is, even when empty.
    f->m_id = cmd.get("id", "").asString();
    const std::string path = normalisedPath(cmd);
    const std::string fault = fileFault(path);
    if (!fault.empty()) {
        refuse(f->m_id, 2, fault);
        return;
    }
    f->setPathLoc(path);
    m_tsk.check(f, f->m_cfg);
}

void UploaderNat::post_file(Json::Value& cmd)
{
    const std::string path = normalisedPath(cmd);
    const std::string fault = fileFault(path);
    if (!fault.empty()) {
        refuse(cmd.isObject() ? cmd.get("id", "").asString() : std::string(), 2, fault);
        return;
    }
    auto f = FileData::build(configSnapshot(), &m_tsk);
    f->load_file(cmd);
    m_tsk.post(f, f->m_cfg);
}

void UploaderNat::stop_file(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    const bool tip = cmd.get("tip", true).asBool();
    m_tsk.stop(id, tip);
}

void UploaderNat::stop_queue(Json::Value&) {}

void UploaderNat::del_file(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    if (id.empty())
        return;
    if (const auto f = m_tsk.get_cache(id)) {
        // A cached record is a folder's: its database goes.
        if (f->m_pathCfg.empty())
            f->placeCfg();
        f->delCfg();
        return;
    }
    // A file's record lives in the page: with its path its progress file is named at once;
    // without, the state folder is searched for the one that belongs to the id.
    const std::string path = normalisedPath(cmd);
    if (!path.empty()) {
        FileData f;
        f.m_id = id;
        f.m_pathLoc = path;
        f.m_pathCfg = f.genCfgPath();
        f.delCfg();
    }
    StateFiles::removeAll(id);
}
