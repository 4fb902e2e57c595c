#include "model/FolderData.h"

#include <boost/filesystem/path.hpp>

#include "component/CryptTool.h"
#include "utils/JsonWriter.h"
#include "utils/UnitConvert.h"

FolderData::FolderData() { m_isFile = false; }

std::shared_ptr<FolderData> FolderData::build(AppConfig* cfg, TaskMgr* tsk)
{
    auto f = std::make_shared<FolderData>();
    f->m_cfg = cfg;
    f->m_tsk = tsk;
    return f;
}

void FolderData::toJson(Json::Value& v)
{
    // The folder database (file and sub-folder rows) is not part of this build yet; the
    // totals kept in the record are reported.
    JsonWriter(v)
        .attr("sizeLoc", UnitConvert::toUnit(m_lenLoc))
        .attr("filesCount", m_fileCount)
        .attr("foldersCount", m_folderCount)
        .attr("id", m_id)
        .attr("lenLoc", m_lenLoc)
        .attr("nameLoc", boost::filesystem::path(m_pathLoc).filename().string())
        .attr("pathLoc", m_pathLoc)
        .attr("perSvr", "0%");
    v["folders"] = Json::Value(Json::arrayValue);
}

void FolderData::toJsonMin(Json::Value& v)
{
    JsonWriter(v).attr("id", m_id).attr("nameLoc", m_nameLoc).attr("pathLoc", m_pathLoc).attr(
        "token", CryptTool(m_cfg).token(toPtr(), "init"));
    Json::Value fields(Json::objectValue);
    for (const auto& kv : m_fields)
        fields[kv.first] = kv.second;
    v["fields"] = m_fields.empty() ? Json::Value() : fields;
}
