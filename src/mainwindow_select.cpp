// The selection dialogs and the clipboard: each only gathers paths for the session.
#include <iostream>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>

#include "UploaderNat.h"
#include "mainwindow.h"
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
    std::vector<std::string> paths;
    for (const QUrl& url : data ? data->urls() : QList<QUrl>()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    guarded([&] { nat->selPasted(paths); });
}
