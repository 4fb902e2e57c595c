// "open_files", "open_folders", "paste_files": the page asks, a dialog or the clipboard answers,
// and the chosen paths become records sent to the page.
#include <boost/filesystem.hpp>

#include <QDir>
#include <QFileInfo>

#include "SelectionHost.h"
#include "UploaderNat.h"
#include "model/FileData.h"
#include "model/FolderData.h"
#include "utils/StateDir.h"

namespace {

SingleData selectionFor(const std::shared_ptr<UploaderNat>& nat) { return SingleData{nat, std::string()}; }

}  // namespace

void UploaderNat::open_files(Json::Value&)
{
    // Without a selection host the command does nothing.
    if (m_selection) {
        SingleData d = selectionFor(shared_from_this());
        m_selection->openFiles(d);
    }
}

void UploaderNat::open_folders(Json::Value& cmd)
{
    init(cmd);
    if (m_selection) {
        SingleData d = selectionFor(shared_from_this());
        m_selection->openFolder(d);
    }
}

void UploaderNat::paste_files(Json::Value& cmd)
{
    init(cmd);
    if (m_selection) {
        SingleData d = selectionFor(shared_from_this());
        m_selection->paste(d);
    }
}

std::shared_ptr<FileData> UploaderNat::fileRecord(const std::string& path, int64_t size)
{
    // Null tells the caller to drop a file over either active size limit; otherwise the record
    // holds only the path, on a settings snapshot with no task.
    if (m_cfg.fileSizeMax(size))
        return nullptr;
    auto f = FileData::build(configSnapshot(), nullptr);
    f->setPathLoc(path);
    return f;
}

std::shared_ptr<FolderData> UploaderNat::folderRecord(const std::string& path, const std::string& name)
{
    auto folder = FolderData::build(configSnapshot(), &m_tsk);
    folder->m_pathLoc = path;
    folder->m_nameLoc = name;
    // The record is kept in the task's cache as well as returned.
    m_tsk.add_cache(folder);
    return folder;
}

void UploaderNat::selFiles(const std::vector<std::string>& paths)
{
    std::vector<std::shared_ptr<FileData>> files;
    for (const std::string& chosen : paths) {
        const std::string path = StateDir::normalPath(chosen);
        // boost's file_size throws for a path it cannot measure, and the throw leaves this call
        // having sent nothing.
        auto f = fileRecord(path, static_cast<int64_t>(boost::filesystem::file_size(path)));
        if (!f)
            continue;
        files.push_back(f);
        // A limit of 1 or more caps the records kept, 0 or below means no cap: limit 2 with five
        // chosen files keeps the first two that pass the size check.
        if (m_filesLimit >= 1 && static_cast<int>(files.size()) >= m_filesLimit)
            break;
    }
    sendFiles(files);
}

void UploaderNat::selFolder(const std::string& chosen)
{
    const std::string path = StateDir::normalPath(chosen);
    // The folder's name is the last component of the normalized path.
    sendFolders({folderRecord(path, boost::filesystem::path(path).filename().string())});
}

void UploaderNat::selPasted(const std::vector<std::string>& paths)
{
    std::vector<std::shared_ptr<FileData>> files;
    std::vector<std::shared_ptr<FolderData>> folders;
    for (const std::string& pasted : paths) {
        // Judged by the name as pasted: cleaning "a/.." first would turn it into "a"'s parent.
        QString raw = QString::fromStdString(pasted);
        // Trailing slashes go but a lone "/" stays: "a/b/" becomes "a/b", named "b".
        while (raw.size() > 1 && raw.endsWith(QLatin1Char('/')))
            raw.chop(1);
        // With no slash lastIndexOf gives -1, so the whole text is the name.
        const QString pastedName = raw.mid(raw.lastIndexOf(QLatin1Char('/')) + 1);
        if (raw.isEmpty() || pastedName == QLatin1String(".") || pastedName == QLatin1String(".."))
            continue;
        const QFileInfo info(QDir::cleanPath(raw));
        const std::string path = info.filePath().toStdString();
        // Entries that are neither a folder nor a file are dropped.
        if (info.isDir()) {
            folders.push_back(folderRecord(path, info.fileName().toStdString()));
        } else if (info.isFile()) {
            if (auto f = fileRecord(path, info.size()))
                files.push_back(f);
        }
    }
    // Files go before folders, each kind as one message; an empty kind sends nothing.
    sendFiles(files);
    sendFolders(folders);
}

void UploaderNat::sendFiles(const std::vector<std::shared_ptr<FileData>>& files)
{
    if (files.empty())
        return;
    Json::Value msg(Json::objectValue);
    // Every source (dialog, clipboard, add_file) answers with this one message name.
    msg["name"] = "open_files";
    Json::Value& list = msg["files"] = Json::Value(Json::arrayValue);
    for (const auto& f : files) {
        Json::Value item(Json::objectValue);
        f->toJson(item);
        list.append(item);
    }
    sendJson(msg);
}

void UploaderNat::sendFolders(const std::vector<std::shared_ptr<FolderData>>& folders)
{
    if (folders.empty())
        return;
    Json::Value msg(Json::objectValue);
    msg["name"] = "open_folders";
    Json::Value& list = msg["folders"] = Json::Value(Json::arrayValue);
    for (const auto& f : folders) {
        Json::Value item(Json::objectValue);
        // Folders go in their short form, files in their full one.
        f->toJsonMin(item);
        list.append(item);
    }
    sendJson(msg);
}
