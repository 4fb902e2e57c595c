// The folder task commands: add a folder by path, scan, hash and upload it, tell it where the
// server put it, update its children's fields, and delete its database.
#include <QCoreApplication>

#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "component/AgentStop.h"
#include "component/BackgroundJobs.h"
#include "component/FdUploader.h"
#include "component/FolderClaims.h"
#include "database/DbFolder.h"
#include "component/StateFiles.h"
#include "model/FolderData.h"
#include "utils/StateDir.h"
#include "utils/JsonReader.h"
#include "utils/AgentLog.h"

namespace {

std::shared_ptr<FolderData> asFolder(const std::shared_ptr<FileData>& f)
{
    return std::dynamic_pointer_cast<FolderData>(f);
}

bool hasDatabase(FolderData& folder)
{
    if (folder.m_pathCfg.empty())
        folder.placeCfg();
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(folder.m_pathCfg, ec);
}

std::string notScanned(const FolderData& folder)
{
    return "the folder " + folder.m_pathLoc + " has no database: it must be scanned first (\"scan_folder\")";
}

}  // namespace

void UploaderNat::add_folder(Json::Value& cmd)
{
    init(cmd);
    std::string path;
    JsonReader(cmd).attr("pathLoc", path);
    path = StateDir::normalPath(path);
    if (path.empty())
        return;
    boost::system::error_code ec;
    if (!boost::filesystem::exists(path, ec)) {
        Json::Value error(Json::objectValue);
        error["name"] = "add_folder_error";
        error["path"] = path;
        sendJson(error);
        return;
    }
    auto folder = FolderData::build(configSnapshot(), &m_tsk);
    folder->m_pathLoc = path;
    folder->m_nameLoc = boost::filesystem::path(path).filename().string();
    folder->setFields(cmd["fields"]);
    m_tsk.add_cache(folder);
    sendFolders({folder});
}

std::shared_ptr<FdUploader> UploaderNat::folderTask(Json::Value& cmd)
{
    const auto folder = asFolder(m_tsk.get_cache(cmd.get("id", "").asString()));
    if (!folder)
        return nullptr;
    auto task = std::make_shared<FdUploader>();
    task->setNat(m_tsk.nat());
    task->setConfig(configSnapshot());
    task->setFolder(folder);
    // One task per folder at a time: two scans or hash runs would write one database at once.
    if (!m_tsk.add_work(task))
        return nullptr;
    // No task of this page works on the cached record now: it takes the new task's settings
    // (the same snapshot unless an "init" changed them since the record was made).
    if (folder->m_cfg != task->config())
        folder->m_cfg = task->config();
    auto claim = FolderClaims::claim(folder->m_id);
    if (!claim) {
        m_tsk.freeFile(folder->m_id, task.get());  // another page's task works on it
        return nullptr;
    }
    task->setClaim(std::move(claim));
    return task;
}

void UploaderNat::scan_folder(Json::Value& cmd)
{
    const auto folder = asFolder(m_tsk.get_cache(cmd.get("id", "").asString()));
    if (!folder || m_tsk.running(folder->m_id))
        return;
    folder->m_blockSize = m_cfg.getRangeSize();
    if (const auto task = folderTask(cmd))
        m_tsk.runFolderPhase(task, [task] { task->scan(); });
}

void UploaderNat::check_folder(Json::Value& cmd)
{
    const auto folder = asFolder(m_tsk.get_cache(cmd.get("id", "").asString()));
    if (folder && !m_tsk.running(folder->m_id) && !hasDatabase(*folder)) {
        refuse(folder->m_id, 2, notScanned(*folder));
        return;
    }
    if (const auto task = folderTask(cmd))
        m_tsk.runFolderPhase(task, [task] { task->check(); });
}

void UploaderNat::post_folder(Json::Value& cmd)
{
    if (cmd.isObject())
        cmd["pathLoc"] = StateDir::normalPath(cmd.get("pathLoc", "").asString());
    auto folder = FolderData::build(configSnapshot(), &m_tsk);
    folder->load(cmd);
    // A folder without its listing has nothing to upload, which is not the same as all uploaded.
    if (!m_tsk.running(folder->m_id) && !hasDatabase(*folder)) {
        refuse(folder->m_id, 2, notScanned(*folder));
        return;
    }
    if (!m_tsk.post_folder(folder, folder->m_cfg))
        refuse(folder->m_id, 2, "the folder is already being uploaded, scanned or hashed; this request was refused");
}

void UploaderNat::update_folder(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    const std::string pathSvr = cmd.get("pathSvr", "").asString();
    // Nothing stored is said too: a page that awaits the answer must not wait forever.
    if (pathSvr.empty()) {
        refuse(id, 2, "no server path (\"pathSvr\") was given");
        return;
    }
    const auto folder = asFolder(m_tsk.get_cache(id));
    if (!folder) {
        refuse(id, 2, "no folder of this id was added or chosen");
        return;
    }
    if (!hasDatabase(*folder)) {
        refuse(id, 2, notScanned(*folder));
        return;
    }
    const std::string previous = folder->m_pathSvr;
    folder->m_pathSvr = pathSvr;
    std::string error;
    if (!DbFolder::updatePathSvr(*folder, error)) {
        folder->m_pathSvr = previous;
        agentLog().warning(QCoreApplication::translate("UploaderNat", "Saving the folder's server path failed (%1): %2").arg(QString::fromStdString(id), QString::fromStdString(error)));
        refuse(id, 2, "the server path was not stored: " + error);
        return;
    }
    Json::Value reply(Json::objectValue);
    reply["name"] = "update_folder_complete";
    reply["id"] = id;
    sendJson(reply);
}

void UploaderNat::update_childs(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    const auto folder = asFolder(m_tsk.get_cache(id));
    if (!folder) {
        refuse(id, 2, "no folder of this id was added or chosen");
        return;
    }
    if (!hasDatabase(*folder)) {
        refuse(id, 2, notScanned(*folder));
        return;
    }
    // A child's fields are an object (whose members may hold anything JSON can); anything else
    // could never become header lines.
    const Json::Value& files = cmd["files"];
    if (!files.isNull() && !files.isArray()) {
        refuse(id, 2, "\"files\" is not an array");
        return;
    }
    for (const Json::Value& item : files) {
        if (item.isObject() && !item["fields"].isNull() && !item["fields"].isObject()) {
            refuse(id, 2, "the \"fields\" of a child are not an object; nothing was stored");
            return;
        }
    }
    // Hundreds of thousands of children take seconds to store: off the GUI thread, which keeps
    // answering every page meanwhile. The command is moved, not copied.
    auto children = std::make_shared<Json::Value>();
    children->swap(cmd);
    std::weak_ptr<UploaderNat> session = weak_from_this();
    const auto job = [session, folder, children, id] {
        std::string error;
        const bool stored =
            DbFolder::updateChildsField(*folder, *children, error, [] { return AgentStop::requested(); });
        children->clear();  // its memory goes back before the reply is made
        const auto nat = session.lock();
        if (!nat)
            return;
        if (!stored) {
            agentLog().warning(QCoreApplication::translate("UploaderNat", "Saving the folder's file fields failed (%1): %2").arg(QString::fromStdString(id), QString::fromStdString(error)));
            nat->refuse(id, 2, "the fields were not stored: " + error);
            return;
        }
        Json::Value reply(Json::objectValue);
        reply["name"] = "update_childs_complete";
        reply["id"] = id;
        nat->sendJson(reply);
    };
    if (session.expired())
        job();  // a session that no shared owner holds (a test's) runs it here
    else
        BackgroundJobs::instance().post(job);
}

void UploaderNat::del_folder(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    if (id.empty())
        return;
    if (const auto folder = m_tsk.get_cache(id)) {
        // A folder scanned in this session knows its database; one only added names it the same
        // way. The old place beside the folder is cleared too.
        if (folder->m_pathCfg.empty())
            folder->placeCfg();
        folder->delCfg();
        return;
    }
    // A folder of an earlier run: its database is found by the id it holds.
    StateFiles::removeAll(id);
}
