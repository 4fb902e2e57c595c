// "open_files", "open_folders", "paste_files": the page asks, a dialog or the clipboard answers,
// and the chosen paths become records sent to the page.
#include <boost/filesystem.hpp>

#include "AppBiz.h"
#include "UploaderNat.h"
#include "mainwindow.h"
#include "model/FileData.h"
#include "model/FolderData.h"
#include "utils/StateDir.h"

namespace {

SingleData selectionFor(const std::shared_ptr<UploaderNat>& nat) { return SingleData{nat, std::string()}; }

}  // namespace

void UploaderNat::open_files(Json::Value&)
{
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData d = selectionFor(shared_from_this());
        win->openFiles(d);
    }
}

void UploaderNat::open_folders(Json::Value& cmd)
{
    init(cmd);
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData d = selectionFor(shared_from_this());
        win->openFolder(d);
    }
}

void UploaderNat::paste_files(Json::Value& cmd)
{
    init(cmd);
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData d = selectionFor(shared_from_this());
        win->paste(d);
    }
}

void UploaderNat::selFiles(const std::vector<std::string>& paths)
{
    std::vector<std::shared_ptr<FileData>> files;
    for (const std::string& chosen : paths) {
        const std::string path = StateDir::normalPath(chosen);
        const auto size = static_cast<int64_t>(boost::filesystem::file_size(path));
        if (m_cfg.fileSizeMax(size))
            continue;
        auto f = FileData::build(&m_cfg, nullptr);
        f->setPathLoc(path);
        files.push_back(f);
        if (m_filesLimit >= 1 && static_cast<int>(files.size()) >= m_filesLimit)
            break;
    }
    sendFiles(files);
}

void UploaderNat::selFolder(const std::string& chosen)
{
    const std::string path = StateDir::normalPath(chosen);
    auto folder = FolderData::build(&m_cfg, &m_tsk);
    folder->m_pathLoc = path;
    folder->m_nameLoc = boost::filesystem::path(path).filename().string();
    m_tsk.add_cache(folder);
    sendFolders({folder});
}

void UploaderNat::sendFiles(const std::vector<std::shared_ptr<FileData>>& files)
{
    if (files.empty())
        return;
    Json::Value msg(Json::objectValue);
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
        f->toJsonMin(item);
        list.append(item);
    }
    sendJson(msg);
}
