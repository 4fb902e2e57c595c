// "add_folder" and "del_folder": folder records the page names by path or identifier.
#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "model/FolderData.h"
#include "utils/JsonReader.h"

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

void UploaderNat::del_folder(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    if (id.empty())
        return;
    if (const auto folder = m_tsk.get_cache(id)) {
        boost::system::error_code ec;
        boost::filesystem::remove(folder->m_pathCfg, ec);
    }
}
