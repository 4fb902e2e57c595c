// The folder task commands: add a folder by path, scan, hash and upload it, tell it where the
// server put it, update its children's fields, and delete its database.
#include <QCoreApplication>

#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "component/FdUploader.h"
#include "database/DbFolder.h"
#include "model/FolderData.h"
#include "utils/JsonReader.h"
#include "utils/AgentLog.h"

namespace {

std::shared_ptr<FolderData> asFolder(const std::shared_ptr<FileData>& f)
{
    return std::dynamic_pointer_cast<FolderData>(f);
}

}  // namespace

void UploaderNat::add_folder(Json::Value& cmd)
{
    init(cmd);
    std::string path;
    JsonReader(cmd).attr("pathLoc", path);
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
    auto folder = FolderData::build(&m_cfg, &m_tsk);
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
    task->setFolder(folder);
    // One task per folder at a time: two scans or hash runs would write one database at once.
    if (!m_tsk.add_work(task))
        return nullptr;
    return task;
}

void UploaderNat::scan_folder(Json::Value& cmd)
{
    const auto folder = asFolder(m_tsk.get_cache(cmd.get("id", "").asString()));
    if (!folder || m_tsk.running(folder->m_id))
        return;
    folder->m_blockSize = m_cfg.getRangeSize();
    if (const auto task = folderTask(cmd))
        task->scan();
}

void UploaderNat::check_folder(Json::Value& cmd)
{
    if (const auto task = folderTask(cmd))
        task->check();
}

void UploaderNat::post_folder(Json::Value& cmd)
{
    auto folder = FolderData::build(&m_cfg, &m_tsk);
    folder->load(cmd);
    m_tsk.post_folder(folder);
}

void UploaderNat::update_folder(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    const std::string pathSvr = cmd.get("pathSvr", "").asString();
    if (id.empty() || pathSvr.empty())
        return;
    const auto folder = asFolder(m_tsk.get_cache(id));
    if (!folder)
        return;
    folder->m_pathSvr = pathSvr;
    if (folder->m_pathCfg.empty())
        folder->m_pathCfg = folder->genCfgPath();
    std::string error;
    if (!DbFolder::updatePathSvr(*folder, error)) {
        // Nothing was stored: the page must not hear that it was.
        agentLog().warning(QCoreApplication::translate("UploaderNat", "Saving the folder's server path failed (%1): %2").arg(QString::fromStdString(id), QString::fromStdString(error)));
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
    if (id.empty())
        return;
    const auto folder = asFolder(m_tsk.get_cache(id));
    if (!folder)
        return;
    if (folder->m_pathCfg.empty())
        folder->m_pathCfg = folder->genCfgPath();
    std::string error;
    if (!DbFolder::updateChildsField(*folder, cmd, error)) {
        agentLog().warning(QCoreApplication::translate("UploaderNat", "Saving the folder's file fields failed (%1): %2").arg(QString::fromStdString(id), QString::fromStdString(error)));
        return;
    }
    Json::Value reply(Json::objectValue);
    reply["name"] = "update_childs_complete";
    reply["id"] = id;
    sendJson(reply);
}

void UploaderNat::del_folder(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    if (id.empty())
        return;
    if (const auto folder = m_tsk.get_cache(id)) {
        // A folder scanned in this session knows its database; one only added names it the same way.
        const std::string path = folder->m_pathCfg.empty() ? folder->genCfgPath() : folder->m_pathCfg;
        boost::system::error_code ec;
        boost::filesystem::remove(path, ec);
    }
}
