#include "model/FolderData.h"

#include <QCoreApplication>

#include <boost/filesystem.hpp>

#include "component/CryptTool.h"
#include "component/JsonTool.h"
#include "database/DbCon.h"
#include "database/DbDamaged.h"
#include "database/DbFolder.h"
#include "database/FdDir.h"
#include "database/FdFileReader.h"
#include "utils/JsonWriter.h"
#include "utils/UnitConvert.h"
#include "utils/AgentLog.h"

namespace {

// Compact text of one value without the writer's trailing line feed.
std::string compact(const Json::Value& v)
{
    std::string s = JsonTool::toString(v);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Reading must never create the database: a folder that was never scanned has none.
bool hasDatabase(const std::string& path)
{
    boost::system::error_code ec;
    return !path.empty() && boost::filesystem::exists(path, ec);
}

}  // namespace

FolderData::FolderData() { m_isFile = false; }

std::shared_ptr<FolderData> FolderData::build(std::shared_ptr<const AppConfig> cfg, TaskMgr* tsk)
{
    auto f = std::make_shared<FolderData>();
    f->m_cfg = std::move(cfg);
    f->m_tsk = tsk;
    return f;
}

void FolderData::load(Json::Value& v)
{
    try {
        // Taken as the page wrote them, without trimming.
        m_id = v.get("id", "").asString();
        m_pathLoc = v.get("pathLoc", "").asString();
        m_nameLoc = boost::filesystem::path(m_pathLoc).filename().string();
        placeCfg();
        if (v.isObject() && v.isMember("fields"))
            setFields(v["fields"]);
        DbFolder::read(*this);
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("FolderData", "Loading the folder %1 failed: %2").arg(QString::fromStdString(m_pathLoc), QString::fromStdString(e.what())));
    }
}

void FolderData::writeTotals(Json::Value& v) const
{
    JsonWriter(v)
        .attr("sizeLoc", UnitConvert::toUnit(m_lenLoc))
        .attr("filesCount", m_fileCount)
        .attr("foldersCount", m_folderCount)
        .attr("id", m_id)
        .attr("lenLoc", m_lenLoc)
        .attr("nameLoc", boost::filesystem::path(m_pathLoc).filename().string())
        .attr("pathLoc", m_pathLoc)
        .attr("perSvr", "0%");
}

void FolderData::eachFileText(const std::function<void(const std::string&)>& fn,
                              const std::function<bool()>& stopped)
{
    if (!hasDatabase(m_pathCfg))
        return;
    DbCon db;
    db.open(m_pathCfg, false);
    FdFileReader reader(&db);
    reader.setRoot(m_pathLoc);
    // One buffer for every row: after the first few, no row allocates.
    std::string row;
    while (const auto f = reader.next()) {
        if (stopped && stopped())
            break;
        f->m_cfg = m_cfg;
        // Every file of a folder is cut with the folder's block size.
        f->m_blockSize = m_blockSize;
        row.clear();
        f->appendJsonText(row);
        fn(row);
    }
    reader.close();
    db.close();
    if (!reader.outside().empty())
        throw DbDamaged("the folder's database lists a file outside the folder: " + reader.outside());
}

std::string FolderData::folderRowText(const FileData& d)
{
    Json::Value item(Json::objectValue);
    JsonWriter(item)
        .attr("nameLoc", d.m_nameLoc)
        .attr("pathLoc", d.m_pathLoc)
        .attr("pathRel", d.m_pathRel)
        .attr("id", d.m_id)
        .attr("pid", d.m_pid)
        .attr("pidRoot", d.m_pidRoot);
    return compact(item);
}

void FolderData::eachFolderText(const std::function<void(const std::string&)>& fn,
                                const std::function<bool()>& stopped)
{
    if (!hasDatabase(m_pathCfg))
        return;
    DbCon db;
    db.open(m_pathCfg, false);
    FdDir(&db).each([&fn, &stopped](FileData& d) {
        if (stopped && stopped())
            return;
        fn(folderRowText(d));
    });
    db.close();
}

void FolderData::toJson(Json::Value& v)
{
    Json::Value whole;
    JsonTool::loadText(toJsonText(Json::Value(Json::objectValue)), whole);
    for (const std::string& name : whole.getMemberNames())
        v[name] = whole[name];
}

std::string FolderData::toJsonText(const Json::Value& extra, const std::function<bool()>& stopped)
{
    return toJsonTextWith(extra, nullptr, stopped);
}

std::string FolderData::toJsonTextWith(const Json::Value& extra, const ListWriter& files,
                                       const std::function<bool()>& stopped)
{
    DbFolder::read(*this);
    // Rows go straight into the text: the event is the only copy of the list.
    const auto rowsOf = [this, &stopped](bool files) {
        return [this, &stopped, files](std::string& out) {
            bool firstRow = true;
            const int64_t rows = files ? m_fileCount : m_folderCount;
            // The sub-folders' rows come after the files' and are short: room for them is kept too.
            const int64_t after = files ? static_cast<int64_t>(m_folderCount) * 512 : 0;
            const auto addRow = [&out, &firstRow, rows, after](const std::string& text) {
                if (firstRow) {
                    // Room for every row at once, judged from the first: a text that doubled its
                    // buffer as it grew would need twice its size at the moment it moved. Room
                    // that is never written costs no memory.
                    const int64_t guess = static_cast<int64_t>(out.size()) +
                                          rows * (static_cast<int64_t>(text.size()) * 3 / 2 + 64) + after;
                    if (guess > static_cast<int64_t>(out.capacity()) && guess < (int64_t{1} << 34))
                        out.reserve(static_cast<size_t>(guess));
                }
                out += firstRow ? '[' : ',';
                out += text;
                firstRow = false;
            };
            if (files)
                eachFileText(addRow, stopped);
            else
                eachFolderText(addRow, stopped);
            if (!firstRow)
                out += ']';
        };
    };
    return composeText(extra, files ? files : rowsOf(true), rowsOf(false), 0);
}

std::string FolderData::toJsonTextAroundFiles(std::string files, const std::string& before, const std::string& after,
                                             const std::function<bool()>& stopped)
{
    // The form with a one-character stand-in where the list goes.
    size_t at = std::string::npos;
    std::string form = toJsonTextWith(
        Json::Value(Json::objectValue),
        [&at, &files](std::string& out) {
            if (files.empty())
                return;
            at = out.size();
            out += '[';
        },
        stopped);
    if (!form.empty() && form.back() == '\n')
        form.pop_back();
    if (at == std::string::npos || at >= form.size())
        return before + form + after;
    files.insert(0, before + form.substr(0, at));
    files.append(form, at + 1, std::string::npos);
    files += after;
    return files;
}

std::string FolderData::composeText(const Json::Value& extra, const ListWriter& files, const ListWriter& folders,
                                    size_t listsSize) const
{
    Json::Value head(Json::objectValue);
    writeTotals(head);
    for (const std::string& name : extra.getMemberNames())
        head[name] = extra[name];
    std::string out = "{";
    if (listsSize > 0)
        out.reserve(compact(head).size() + listsSize + 64);
    // Placeholders keep the lists at their sorted places among the other members.
    head["files"] = Json::Value();
    head["folders"] = Json::Value();

    for (const std::string& name : head.getMemberNames()) {
        const size_t memberStart = out.size();
        if (memberStart > 1)
            out += ',';
        out += compact(Json::Value(name));
        out += ':';
        if (name != "files" && name != "folders") {
            out += compact(head[name]);
            continue;
        }
        const size_t listStart = out.size();
        (name == "files" ? files : folders)(out);
        if (out.size() > listStart)
            continue;
        if (name == "folders")
            out += "[]";
        else
            out.resize(memberStart);  // without any file the member is left out
    }
    out += "}\n";
    return out;
}

void FolderData::toJsonMin(Json::Value& v)
{
    JsonWriter(v).attr("id", m_id).attr("nameLoc", m_nameLoc).attr("pathLoc", m_pathLoc).attr(
        "token", CryptTool(m_cfg.get()).token(toPtr(), "init"));
    Json::Value fields(Json::objectValue);
    for (const auto& kv : m_fields)
        fields[kv.first] = kv.second;
    v["fields"] = m_fields.empty() ? Json::Value() : fields;
}
