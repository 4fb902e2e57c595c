// "open_files", "open_folders", "paste_files" and "add_file": records for paths the page cannot see.
#include <boost/filesystem.hpp>

#include "AppBiz.h"
#include "UploaderNat.h"
#include "mainwindow.h"
#include "model/FileData.h"
#include "utils/JsonReader.h"

namespace {

// The selection names this session through its shared pointer; its text member is left empty.
SingleData selectionFor(const std::shared_ptr<UploaderNat>& nat) { return SingleData{nat, std::string()}; }

}  // namespace

void UploaderNat::open_files(Json::Value&)
{
    // With no main window the command does nothing, and the page gets no answer.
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

void UploaderNat::add_file(Json::Value& cmd)
{
    init(cmd);
    std::string path;
    JsonReader(cmd).attr("pathLoc", path);
    // An absent or empty "pathLoc", or one naming nothing on disk, drops the command without a
    // message.
    if (path.empty() || !boost::filesystem::exists(path))
        return;
    // Built with the session's settings and task, then sent as a one-item "open_files" message.
    auto f = FileData::build(&m_cfg, &m_tsk);
    f->setPathLoc(path);
    f->setFields(cmd["fields"]);
    sendFiles({f});
}
