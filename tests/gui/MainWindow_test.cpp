// The log window and tray: start lines, showing, hiding and the failure display.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "AgentVersion.h"
#include "GuiApp.h"
#include "mainwindow.h"

class MainWindowTest : public ::testing::Test {
protected:
    QApplication& qapp = guiApp();
    MainWindow win;
};

TEST_F(MainWindowTest, StartsHiddenWithItsStartLines)
{
    EXPECT_FALSE(win.isVisible());
    const QString log = win.logText();
    for (const char* line : {"Version: " UPLOAD_AGENT_VERSION, "Protocol version: 2,7,122,25521", "System version: ",
                             "Product version: ", "Do not close this window"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(win.windowFlags() & Qt::Tool);
}

TEST_F(MainWindowTest, SingleClickShowsOtherClicksDoNothingMinimizeHides)
{
    win.tray_click(QSystemTrayIcon::DoubleClick);
    win.tray_click(QSystemTrayIcon::MiddleClick);
    win.tray_click(QSystemTrayIcon::Context);
    EXPECT_FALSE(win.isVisible());
    win.tray_click(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(win.isVisible());
    win.setWindowState(Qt::WindowMinimized);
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
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(win.logText().contains(QStringLiteral("The server could not start")));
    QApplication::setQuitOnLastWindowClosed(false);
}

TEST_F(MainWindowTest, WithoutATrayTheLogWindowTakesTheIconsPlace)
{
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
