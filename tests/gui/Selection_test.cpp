// The selection commands in-process: a real window, real dialogs and clipboard, captured sends.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "GuiApp.h"
#include "CapturedSession.h"
#include "SingleData.h"
#include "TempDir.h"
#include "UploaderNat.h"
#include "WsClient.h"
#include "component/JsonTool.h"
#include "mainwindow.h"

namespace {

QApplication& app() { return guiApp(); }

// Answers the next modal file dialog: chooses names in a folder, or cancels when names is empty.
void answerNextDialog(const QString& folder, const QStringList& names, QString* title = nullptr)
{
    // The command blocks in the dialog's modal loop, so a 20 ms timer armed beforehand does the
    // answering; each tick returns until a file dialog is active, then the timer stops and deletes
    // itself, so it answers one dialog only.
    auto* poll = new QTimer(&app());
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        poll->stop();
        poll->deleteLater();
        // The title is stored before the dialog closes so the caller can check it after the
        // command returns.
        if (title)
            *title = dlg->windowTitle();
        if (names.isEmpty()) {
            // Rejecting is the same as the user cancelling: the command sees no choice.
            QMetaObject::invokeMethod(dlg, "reject");
            return;
        }
        // The names below are relative to this folder.
        dlg->setDirectory(folder);
        QStringList quoted;
        for (const QString& n : names)
            quoted << QLatin1Char('"') + n + QLatin1Char('"');
        // Typed into the name field, as a user would; selectFile() races the folder model.
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // One name goes in as it is; several are quoted and joined by spaces, so {"f1.bin",
        // "f2.bin"} becomes "f1.bin" "f2.bin", each name in its own quotes.
        edit->setText(names.size() == 1 ? names.first() : quoted.join(QLatin1Char(' ')));
        QMetaObject::invokeMethod(dlg, "accept");
    });
    poll->start(20);
}

// Each test gets a fresh temporary folder, window and captured session; the session's uploader
// sends into a capture instead of a socket.
class Selection : public ::testing::Test {
protected:
    // The window is registered as the selection host of this session's uploader for the selection
    // commands under test.
    Selection() { nat->setSelectionHost(&win); }
    void command(const std::string& json) { session.command(json); }
    // Every frame captured so far, so indexes count from the test's first command.
    std::vector<Json::Value> sent() { return session.sentJson(); }
    // The nameLoc of each entry of a files or folders list, in list order.
    std::vector<std::string> names(const Json::Value& list)
    {
        std::vector<std::string> out;
        for (const auto& f : list)
            out.push_back(f["nameLoc"].asString());
        return out;
    }

    // Declared first so the application exists before MainWindow and any other widget is
    // constructed.
    QApplication& qapp = app();  // before any widget
    TempDir dir;
    MainWindow win;
    CapturedSession session;
    // A reference into session, valid only as long as session lives; it is declared after session
    // for that reason.
    std::shared_ptr<UploaderNat>& nat = session.nat;
};

}  // namespace

// Empty, blank or "*" give "Any files(*)". Otherwise the first entry joins every pattern and one
// entry per extension follows, all separated by ";;". A space after a comma is kept, so "jpg, png"
// yields "*. png".
TEST(CombinFilter, Table)
{
    const struct {
        const char* filter;
        const char* expected;
    } cases[] = {
        {"*", "Any files(*)"},
        {"", "Any files(*)"},
        {"  ", "Any files(*)"},
        {"jpg,png", "*.jpg *.png;;*.jpg;;*.png"},
        {"jpg, png", "*.jpg *. png;;*.jpg;;*. png"},
        {"mp4", "*.mp4;;*.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(UploaderNat::combinFilter(c.filter).toStdString(), c.expected);
    }
}

TEST_F(Selection, FileDialogSendsChosenFilesWithinTheLimits)
{
    // f1.bin to f5.bin hold 100 to 500 bytes; big.bin holds 5000, over the 4000 byte limit set
    // below.
    for (int i = 1; i <= 5; ++i)
        dir.writePattern("f" + std::to_string(i) + ".bin", 100 * i);
    dir.writePattern("big.bin", 5000);
    // At most two files of up to 4000 bytes each; init answers with one frame, which is frame 0.
    command(R"({"name":"init","config":{"FilesLimit":"2","FileSizeLimit":"4000","FileFilter":"bin,txt"}})");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(nat->m_FileFilter.toStdString(), "*.bin *.txt;;*.bin;;*.txt");

    QString title;
    // Of the four chosen, big.bin is dropped for its size, f1.bin and f2.bin fill the limit of
    // two, and f3.bin is left out, so {f1.bin, f2.bin} is expected.
    answerNextDialog(QString::fromStdString(dir.path()), {"big.bin", "f1.bin", "f2.bin", "f3.bin"}, &title);
    command(R"({"name":"open_files"})");
    EXPECT_EQ(title.toStdString(), "Choose files");
    ASSERT_EQ(sent().size(), 2u);
    const Json::Value event = sent()[1];
    EXPECT_EQ(event["name"].asString(), "open_files");
    EXPECT_EQ(names(event["files"]), (std::vector<std::string>{"f1.bin", "f2.bin"}));
    EXPECT_EQ(event["files"][0]["lenLoc"].asInt(), 100);
}

TEST_F(Selection, CancelledOrEmptyChoicesSendNothing)
{
    // Cancelled file and folder dialogs, then a choice in which every file is too large: none of
    // the three sends a frame.
    answerNextDialog(QString(), {});
    command(R"({"name":"open_files"})");
    answerNextDialog(QString(), {});
    command(R"({"name":"open_folders"})");
    // Every chosen file is over the page's limit.
    dir.writePattern("big.bin", 5000);
    // A 10 byte limit set straight on the config, without an init command.
    nat->config().setSizeLmtCustom(10);
    answerNextDialog(QString::fromStdString(dir.path()), {"big.bin"});
    command(R"({"name":"open_files"})");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Selection, FolderDialogCachesTheFolderAndSendsItsMinimalForm)
{
    dir.write("photos/a.jpg", "x");
    QString title;
    answerNextDialog(QString::fromStdString(dir.path()), {"photos"}, &title);
    // The token option comes in the command's own config; load_complete is sent first, as frame 0.
    command(R"({"name":"open_folders","config":{"security":{"token":true}}})");
    EXPECT_EQ(title.toStdString(), "Choose a folder");
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["name"].asString(), "load_complete");
    const Json::Value folder = frames[1]["folders"][0];
    EXPECT_EQ(frames[1]["name"].asString(), "open_folders");
    EXPECT_EQ(folder["nameLoc"].asString(), "photos");
    EXPECT_EQ(folder["pathLoc"].asString(), dir.file("photos"));
    EXPECT_TRUE(folder["fields"].isNull());
    // Only the token's length is checked.
    EXPECT_EQ(folder["token"].asString().size(), 44u);
    // getMemberNames lists the keys sorted, so this fixes the exact set of five; fields exists but
    // is null.
    EXPECT_EQ(folder.getMemberNames(), (std::vector<std::string>{"fields", "id", "nameLoc", "pathLoc", "token"}));
    // The chosen folder is cached under the id it was sent with.
    EXPECT_TRUE(nat->tasks().get_cache(folder["id"].asString()) != nullptr);
}

TEST_F(Selection, ClipboardFilesThenFoldersIgnoringWebAddresses)
{
    // FilesLimit is 1, yet both pasted files are expected below, so the count limit does not cut a
    // paste.
    command(R"({"name":"init","config":{"FilesLimit":"1"}})");
    const std::string a = dir.writePattern("a.txt", 3), b = dir.writePattern("b.txt", 4);
    dir.write("docs/readme", "r");
    // setMimeData gives the clipboard ownership of this object, which is why it has no parent and
    // is never deleted here.
    auto* mime = new QMimeData;
    // Files and a folder mixed with a web address: the address is ignored, and the folder given
    // with a trailing slash is still named docs.
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl(QStringLiteral("https://example.com/x.png")),
                   QUrl::fromLocalFile(QString::fromStdString(dir.file("docs")) + QLatin1Char('/')),
                   QUrl::fromLocalFile(QString::fromStdString(b))});
    QApplication::clipboard()->setMimeData(mime);
    command(R"({"name":"paste_files"})");
    const auto frames = sent();
    // Frame 0 answers init; the files come first, then the folders in a frame of their own.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1]["name"].asString(), "open_files");
    EXPECT_EQ(names(frames[1]["files"]), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(frames[2]["name"].asString(), "open_folders");
    EXPECT_EQ(frames[2]["folders"][0]["nameLoc"].asString(), "docs");
}

TEST_F(Selection, ClipboardWithoutLocalFilesSendsNothing)
{
    auto* mime = new QMimeData;
    mime->setUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
    QApplication::clipboard()->setMimeData(mime);
    command(R"({"name":"paste_files"})");
    // An empty clipboard sends nothing either.
    QApplication::clipboard()->clear();
    command(R"({"name":"paste_files"})");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Selection, VanishedChoiceEndsTheCommandQuietly)
{
    const std::string path = dir.writePattern("gone.bin", 10);
    std::vector<std::string> paths{path, dir.file("never-existed.bin")};
    // One missing path makes selFiles throw, and the file that does exist is not sent on its own.
    EXPECT_ANY_THROW(nat->selFiles(paths));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Selection, OtherCommandsRunWhileADialogIsOpen)
{
    CapturedSession other;

    // Queued like a message from the server thread; only the dialog's own loop can run it.
    SingleData d{other.nat, R"({"name":"init","config":{"RangeSize":"2048"}})"};
    // Queued to the window's thread; while the test thread is inside the dialog's exec, only that
    // nested loop can run it. d is captured by value and the lambda is mutable because handJson
    // takes a SingleData&.
    QMetaObject::invokeMethod(&win, [&win = win, d]() mutable { win.handJson(d); }, Qt::QueuedConnection);
    size_t seenWhileOpen = 0;
    QTimer poll;
    // Waits until a dialog is open and the other session has answered, records how many frames it
    // sent, then cancels.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || other.sent().empty())
            return;
        poll.stop();
        seenWhileOpen = other.sent().size();
        QMetaObject::invokeMethod(dlg, "reject");
    });
    poll.start(20);
    command(R"({"name":"open_files"})");
    // Only init's answer had been sent while the dialog was open, and its RangeSize reached the
    // block size.
    EXPECT_EQ(seenWhileOpen, 1u);
    EXPECT_EQ(other.nat->config().m_blockSize, 2048);
}

TEST_F(Selection, ASecondDialogIsRefusedWhileOneIsOpen)
{
    CapturedSession other;
    // The other session uses the same window as host, so its open_folders meets the dialog already
    // open.
    other.nat->setSelectionHost(&win);
    SingleData d{other.nat, R"({"name":"open_folders"})"};
    QMetaObject::invokeMethod(&win, [&win = win, d]() mutable { win.handJson(d); }, Qt::QueuedConnection);
    QFileDialog* first = nullptr;
    bool secondSeen = false;
    int polls = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        if (!first)
            first = dlg;
        // Any modal dialog other than the first one means a second dialog was opened.
        secondSeen = secondSeen || dlg != first;
        // Closed once the queued command has run inside this dialog's loop and been refused
        // (or after ten seconds, so that a fault fails the test instead of hanging it).
        const bool refused = win.logText().contains(QStringLiteral("A selection dialog is open already"));
        // 500 polls of 20 ms each is ten seconds.
        if (refused || secondSeen || ++polls == 500) {
            poll.stop();
            QMetaObject::invokeMethod(dlg, "reject");
        }
    });
    poll.start(20);
    command(R"({"name":"open_files"})");
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(secondSeen);
    EXPECT_NE(win.logText().indexOf(QStringLiteral("A selection dialog is open already")), -1);
    EXPECT_TRUE(other.sent().empty());
    // Once it is closed, the next dialog opens as usual.
    answerNextDialog(QString::fromStdString(dir.path()), {});
    command(R"({"name":"open_folders"})");
}

TEST_F(Selection, PastedDotEntriesAreSkippedBeforeTheirPathIsCleaned)
{
    dir.write("a/b/file.txt", "f");
    auto* mime = new QMimeData;
    // Cleaned first, a/b/.. would become a and a/b/. would become a/b; because both end in a dot
    // entry they are skipped, so only a/b is sent, as the one folder b.
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("a/b/.."))),
                   QUrl::fromLocalFile(QString::fromStdString(dir.file("a/b/.")) + QLatin1Char('/')),
                   QUrl::fromLocalFile(QString::fromStdString(dir.file("a/b")))});
    QApplication::clipboard()->setMimeData(mime);
    command(R"({"name":"paste_files"})");
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0]["folders"].size(), 1u);
    EXPECT_EQ(frames[0]["folders"][0]["nameLoc"].asString(), "b");
}

TEST_F(Selection, WithoutADesktopDialogsAnswerEmptyAndPastingStillWorks)
{
    // Neither display nor tray: the dialog commands answer with empty lists instead of opening.
    win.adaptToDesktop(false, false);
    // Any dialog opened after all would block the command: it is closed and counted.
    int dialogs = 0;
    // Any modal dialog is closed within 100 ms and counted, so one that opens fails the count
    // instead of hanging the command.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* dlg = QApplication::activeModalWidget()) {
            ++dialogs;
            QMetaObject::invokeMethod(dlg, "reject");
        }
    });
    guard.start(100);
    command(R"({"name":"open_files"})");
    command(R"({"name":"open_folders"})");
    EXPECT_EQ(dialogs, 0);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    // The whole serialized frame is compared: keys sorted, an empty list, and the trailing newline
    // JsonTool::toString writes.
    EXPECT_EQ(JsonTool::toString(frames[0]), "{\"files\":[],\"name\":\"open_files\"}\n");
    EXPECT_EQ(JsonTool::toString(frames[1]), "{\"folders\":[],\"name\":\"open_folders\"}\n");
    EXPECT_TRUE(win.logText().contains(QStringLiteral("dialogs need a desktop")));

    const std::string a = dir.writePattern("a.txt", 3);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
    QApplication::clipboard()->setMimeData(mime);
    // Pasting needs no dialog, so it still sends the file.
    command(R"({"name":"paste_files"})");
    frames = sent();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(names(frames[2]["files"]), (std::vector<std::string>{"a.txt"}));
}
