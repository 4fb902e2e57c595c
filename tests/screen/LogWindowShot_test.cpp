// The log window as a person sees it, in each language: the real agent on a virtual X display
// (Xvfb), photographed from the same display. Skipped where Xvfb is not installed.
// SCREENSHOT_DIR=<folder> keeps the pictures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "AgentProcess.h"
#include "Eventually.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

// A virtual display of its own, on a number Xvfb picks (written to its standard output).
class VirtualDisplay {
public:
    explicit VirtualDisplay(const TempDir& dir) : m_out(dir.file("xvfb.out"))
    {
        const std::string xvfb = findInPath("Xvfb");
        if (xvfb.empty())
            return;
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {}, m_out,
                       dir.file("xvfb.err"));
        eventually([this] { return !number().empty(); }, 10000);
    }
    ~VirtualDisplay() { m_server.stop(2000); }
    // ":N", or "" when no display runs.
    std::string name() const { return number().empty() ? "" : ":" + number(); }

private:
    std::string number() const
    {
        std::string digits;
        for (const char c : TempDir::readAll(m_out))
            if (std::isdigit(static_cast<unsigned char>(c)))
                digits += c;
        return digits;
    }
    std::string m_out;
    ChildProcess m_server;
};

// The test's own connection to the display. It must go before the display does: closing an
// X connection to a server that has already ended crashes the process on its way out.
std::unique_ptr<QGuiApplication> viewer(const std::string& display)
{
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "screen_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

size_t colourCount(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace

TEST(LogWindowShot, ShowsTheLogInEachLanguage)
{
#ifdef SANITIZED_BUILD
    // The X keyboard library reads past a string of its own, which the sanitizer's strict
    // string checks report; the window is the same in the normal build.
    GTEST_SKIP() << "not under the sanitizer";
#endif
    const TempDir dir;
    VirtualDisplay display(dir);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb (scripts/deps.sh installs it)";
    const std::unique_ptr<QGuiApplication> app = viewer(display.name());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage empty = screen->grabWindow(0).toImage();
    ASSERT_EQ(colourCount(empty), 1u) << "the display is not empty before the agent starts";

    std::set<std::string> shots;
    for (const char* lang : {"zh_CN.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(lang);
        AgentProcess agent;
        // No tray on a bare X server: the agent shows its log window in the icon's place.
        agent.setEnv({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.name(), std::string("LANG=") + lang});
        ASSERT_TRUE(agent.start()) << agent.log();
        ASSERT_TRUE(agent.waitForOutput(std::string(lang[0] == 'z' ? "上传控件 " : "Upload agent ") , 10000)) << agent.log();
        // The window maps and draws its text a moment after the start line.
        QImage shot;
        const bool drawn = eventually(
            [&] {
                shot = screen->grabWindow(0).toImage();
                return colourCount(shot) >= 8;
            },
            10000);
        const std::string file = dir.file(std::string("log-window-") + lang + ".png");
        ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
        EXPECT_TRUE(drawn) << "the log window did not appear: " << file;
        // Non-empty in the browser test's way: a PNG that holds a picture, not a blank screen.
        const QImage read(QString::fromStdString(file));
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(read.size(), QSize(800, 600));
        EXPECT_GE(colourCount(read), 8u);
        shots.insert(TempDir::readAll(file));
        // SCREENSHOT_DIR=<folder> keeps the pictures for a person to look at.
        if (const char* keep = std::getenv("SCREENSHOT_DIR"))
            read.save(QString::fromStdString(std::string(keep) + "/log-window-" + lang + ".png"), "PNG");
        EXPECT_EQ(agent.stop(), 0);
        eventually([&] { return colourCount(screen->grabWindow(0).toImage()) == 1; }, 5000);
    }
    // The two languages draw different texts.
    EXPECT_EQ(shots.size(), 2u);
    (void)app;
}
