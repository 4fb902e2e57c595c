// The selection dialogs and the clipboard: each only gathers paths for the session.
#include <iostream>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "UploaderNat.h"
#include "mainwindow.h"
#include "utils/AgentLog.h"
#include "model/FileData.h"
#include "model/FolderData.h"
#include "utils/AgentLog.h"

namespace {

// Runs one selection step; a path that cannot be examined ends it with a line on stderr.
template <typename Fn>
void guarded(Fn fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        agentLog().warning(QString::fromStdString(e.what()));
    }
}

void prepare(QFileDialog& dlg, const QString& title)
{
    dlg.setWindowFlag(Qt::WindowStaysOnTopHint);
    dlg.setWindowTitle(title);
    dlg.setViewMode(QFileDialog::Detail);
}

}  // namespace

bool MainWindow::dialogBusy()
{
    if (!m_dialogOpen)
        return false;
    // A dialog opened inside another would stack without end, each with its own event loop.
    msg(tr("A selection dialog is open already: the new selection request is ignored"));
    return true;
}

bool MainWindow::answeredWithoutDesktop(UploaderNat& nat, const char* event, const char* list)
{
    if (m_desktop)
        return false;
    // A dialog nobody can see would never end, and every later one would wait behind it.
    agentLog().warning(tr("File and folder dialogs need a desktop: \"%1\" answered with an empty selection")
                           .arg(QLatin1String(event)));
    Json::Value empty(Json::objectValue);
    empty["name"] = event;
    empty[list] = Json::Value(Json::arrayValue);
    nat.sendJson(empty);
    return true;
}

void MainWindow::slot_openFiles(SingleData& d)
{
    auto nat = d.m_nat.lock();
    if (!nat || answeredWithoutDesktop(*nat, "open_files", "files") || dialogBusy())
        return;
    DialogOpen open(m_dialogOpen);
    QFileDialog dlg(nullptr, QString(), QString(), QString());
    prepare(dlg, tr("Choose files"));
    dlg.setFileMode(QFileDialog::ExistingFiles);
    dlg.setNameFilter(nat->m_FileFilter);
    if (dlg.exec() != QDialog::Accepted)
        return;
    std::vector<std::string> paths;
    for (const QString& p : dlg.selectedFiles())
        paths.push_back(p.toStdString());
    if (paths.empty())
        return;
    guarded([&] { nat->selFiles(paths); });
}

void MainWindow::slot_openFolder(SingleData& d)
{
    auto nat = d.m_nat.lock();
    if (!nat || answeredWithoutDesktop(*nat, "open_folders", "folders") || dialogBusy())
        return;
    DialogOpen open(m_dialogOpen);
    QFileDialog dlg(nullptr, QString(), QString(), QString());
    prepare(dlg, tr("Choose a folder"));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const std::string path = dlg.selectedFiles().first().toStdString();
    guarded([&] { nat->selFolder(path); });
}

void MainWindow::slot_paste(SingleData& d)
{
    auto nat = d.m_nat.lock();
    if (!nat)
        return;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    guarded([&] {
        std::vector<std::shared_ptr<FileData>> files;
        std::vector<std::shared_ptr<FolderData>> folders;
        for (const QUrl& url : urls) {
            if (!url.isLocalFile())
                continue;
            // Judged by the name as pasted: cleaning "a/.." first would turn it into "a"'s parent.
            QString raw = url.toLocalFile();
            while (raw.size() > 1 && raw.endsWith(QLatin1Char('/')))
                raw.chop(1);
            const QString pastedName = raw.mid(raw.lastIndexOf(QLatin1Char('/')) + 1);
            if (pastedName == QLatin1String(".") || pastedName == QLatin1String(".."))
                continue;
            const QFileInfo info(QDir::cleanPath(raw));
            const std::string path = info.filePath().toStdString();
            if (info.isDir()) {
                auto folder = FolderData::build(&nat->config(), &nat->tasks());
                folder->m_pathLoc = path;
                folder->m_nameLoc = info.fileName().toStdString();
                nat->tasks().add_cache(folder);
                folders.push_back(folder);
            } else if (info.isFile()) {
                if (nat->config().fileSizeMax(info.size()))
                    continue;
                auto f = FileData::build(&nat->config(), nullptr);
                f->setPathLoc(path);
                files.push_back(f);
            }
        }
        nat->sendFiles(files);
        nat->sendFolders(folders);
    });
}
