// The log window and tray: start lines, showing, hiding and the failure display.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QRegularExpression>
#include <QSystemTrayIcon>

#include "AgentVersion.h"
#include "GuiApp.h"
#include "mainwindow.h"
#include "utils/AgentLog.h"

class MainWindowTest : public ::testing::Test {
protected:
    // Declared before win so that the shared QApplication exists before the window is built, since
    // members are initialized in declaration order.
    QApplication& qapp = guiApp();
    MainWindow win;
};

TEST_F(MainWindowTest, StartsHiddenWithItsStartLines)
{
    EXPECT_FALSE(win.isVisible());
    const QString log = win.logText();
    // Each entry is only searched for as a substring of the log, so for the system and product
    // lines only the label is checked and any value after it passes.
    for (const char* line : {"Version: " UPLOAD_AGENT_VERSION, "Protocol version: 2,7,122,25521", "System version: ",
                             "Product version: ", "Do not close this window"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    // The flag is tested by bitwise and, so other flags set beside Qt::Tool do not matter.
    EXPECT_TRUE(win.windowFlags() & Qt::Tool);
}

TEST_F(MainWindowTest, SingleClickShowsOtherClicksDoNothingMinimizeHides)
{
    // Double click, middle click and the context menu must all leave the window hidden; only
    // Trigger, a single click, shows it.
    win.tray_click(QSystemTrayIcon::DoubleClick);
    win.tray_click(QSystemTrayIcon::MiddleClick);
    win.tray_click(QSystemTrayIcon::Context);
    EXPECT_FALSE(win.isVisible());
    win.tray_click(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(win.isVisible());
    win.setWindowState(Qt::WindowMinimized);
    // The minimize reaches the window as an event, so events are processed before its visibility
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(win.isVisible());
    EXPECT_TRUE(win.windowFlags() & Qt::Tool);
}

TEST_F(MainWindowTest, FailedStartShowsTheLogWithACloseButton)
{
    win.slot_msg(QStringLiteral("The server could not start"));
    win.slot_connect_err();
    EXPECT_TRUE(win.serverFailed());
    EXPECT_TRUE(win.isVisible());
    EXPECT_TRUE(win.windowFlags() & Qt::WindowCloseButtonHint);
    // A failed start makes closing the last window quit the application; it is set back to false
    // afterwards because every test shares the one QApplication.
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(win.logText().contains(QStringLiteral("The server could not start")));
    QApplication::setQuitOnLastWindowClosed(false);
}

TEST_F(MainWindowTest, WithoutATrayTheLogWindowTakesTheIconsPlace)
{
    // Display present but no tray: the log window is shown at once and gets a close button.
    win.adaptToDesktop(true, false);
    EXPECT_TRUE(win.isVisible());
    EXPECT_TRUE(win.logText().contains(QStringLiteral("No system tray is available")));
    EXPECT_TRUE(win.windowFlags() & Qt::WindowCloseButtonHint);
    // Minimizing must not hide it in a tray that is not there.
    win.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_TRUE(win.isVisible());
    EXPECT_NE(win.windowType(), Qt::Tool);
}

TEST_F(MainWindowTest, WithADisplayAndATrayNothingChanges)
{
    win.adaptToDesktop(true, true);
    EXPECT_FALSE(win.isVisible());
    EXPECT_FALSE(win.logText().contains(QStringLiteral("No system tray")));
}

TEST_F(MainWindowTest, ShowsTheLinesOfTheLogFromEveryThread)
{
    // Standard error is turned off so the 200 lines do not flood the test output, and turned back
    // on after the debug line.
    agentLog().setStderr(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                agentLog().info(QStringLiteral("thread %1 line %2 end").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    agentLog().debug(QStringLiteral("a debug line"));
    agentLog().setStderr(true);
    // Lines logged on other threads are queued to the window's thread, so they only appear once
    // events are processed here.
    QCoreApplication::processEvents();
    // Queued to the window's thread, each line whole and with its time and level.
    const QStringList lines = win.logText().split(QLatin1Char('\n'));
    // Anchored at both ends, so two lines from different threads interleaved within one line of
    // text fail the match.
    const QRegularExpression whole(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[info\\] thread \\d line \\d+ end$"));
    int shown = 0;
    for (const QString& line : lines)
        if (line.contains(QLatin1String(" thread "))) {
            EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
            ++shown;
        }
    // Four threads of 50 lines each: 4 × 50 = 200.
    EXPECT_EQ(shown, 200);
    // Below the log's level: not in the window either.
    EXPECT_FALSE(win.logText().contains(QStringLiteral("a debug line")));
}
