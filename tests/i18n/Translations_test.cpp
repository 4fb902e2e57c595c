// Texts a person reads: English source texts, the Chinese ones as the zh_CN translation, chosen
// by the locale; and no text of the code without its translation.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QXmlStreamReader>

#include "AgentProcess.h"
#include "AgentVersion.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "mainwindow.h"
#include "utils/Translations.h"

namespace {

// Creates one QApplication on first call and keeps it for the whole run; argc and argv are static
// because QApplication keeps references to them while it lives.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "i18n_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

struct Message {
    std::string context, source, comment, translation;
    bool unfinished = false;
};

// Returns an empty list when the file cannot be opened; each message is recorded when its
// translation element is read, so it relies on source and comment coming before translation inside
// a message, and messages without one are dropped.
std::vector<Message> readTs(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    std::vector<Message> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    std::string context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringRef tag = xml.name();
        // Any name element sets the context used for every message that follows it.
        if (tag == QLatin1String("name")) {
            context = xml.readElementText().toStdString();
        } else if (tag == QLatin1String("message")) {
            m = Message{context, "", "", "", false};
        } else if (tag == QLatin1String("source")) {
            m.source = xml.readElementText().toStdString();
        } else if (tag == QLatin1String("comment")) {
            m.comment = xml.readElementText().toStdString();
        } else if (tag == QLatin1String("translation")) {
            // The type attribute is read before readElementText, which moves the reader past the
            // start element.
            m.unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            m.translation = xml.readElementText().toStdString();
            out.push_back(m);
        }
    }
    return out;
}

// A multiset, so the order of markers is ignored but their counts are not: "%1 %1" and "%1"
// differ.
std::multiset<std::string> placeholders(const std::string& text)
{
    std::multiset<std::string> found;
    static const std::regex mark("%[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

bool hasChinese(const std::string& text)
{
    // Every CJK ideograph is a three-byte UTF-8 sequence starting with 0xE4 to 0xE9.
    for (unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9)
            return true;
    return false;
}

// Installs a translator for one language for the life of the object.
class Language {
public:
    // app() runs first so an application object exists before a translator is installed; the
    // translator is installed even when load fails, and loaded records the result.
    explicit Language(const char* name)
    {
        app();
        loaded = Translations::load(m_translator, QLocale(QString::fromLatin1(name)));
        QCoreApplication::installTranslator(&m_translator);
    }
    // Removing the translator when the object goes out of scope lets the next row start from the
    // English source texts.
    ~Language() { QCoreApplication::removeTranslator(&m_translator); }
    bool loaded = false;

private:
    QTranslator m_translator;
};

}  // namespace

TEST(Translations, EveryTextOfTheCodeHasItsChineseTranslation)
{
    // lupdate over the sources, into a copy of the translation file: every text the code holds
    // and the file does not comes back unfinished.
    const TempDir tmp;
    // lupdate writes into a copy in a temporary folder, so the translation file of the sources is
    // left as it is.
    const std::string ts = tmp.write("check.ts", TempDir::readAll(TS_FILE));
    // -no-obsolete drops texts no longer found in the code, so every entry left in the copy comes
    // from the current sources.
    const ProgramOutput run = runProgram(LUPDATE_BIN, {"-no-obsolete", "-locations", "none", SOURCE_DIR, "-ts", ts});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Message> messages = readTs(ts);
    // More than 50 entries proves the file was read and parsed, since readTs returns an empty list
    // on any failure to open.
    ASSERT_GT(messages.size(), 50u);
    std::string missing;
    for (const Message& m : messages) {
        // Empty or unfinished translations are collected for one message at the end; finished ones
        // must use the same %N markers as their source.
        if (m.unfinished || m.translation.empty())
            missing += "\n  " + m.context + ": \"" + m.source + "\"";
        else
            EXPECT_EQ(placeholders(m.translation), placeholders(m.source)) << m.context << ": " << m.source;
    }
    EXPECT_TRUE(missing.empty()) << "texts without a zh_CN translation (run lupdate and translate them):" << missing;
}

TEST(Translations, WindowTrayAndMenuFollowTheLanguage)
{
    struct Row {
        const char* locale;
        const char* title;
        const char* toolTip;
        const char* quit;
        std::string versionLine;
        const char* keepOpen;
    };
    // Only zh_CN has a translation; C and de_DE get none and must show the English source texts.
    const Row rows[] = {
        {"zh_CN", "Tervana大文件上传控件(sky6)", "大文件上传控件", "退出", std::string("当前版本：") + UPLOAD_AGENT_VERSION,
         "请勿关闭此窗口，此窗口用于加载上传组件"},
        {"C", "Upload Agent", "Upload Agent", "Quit", std::string("Version: ") + UPLOAD_AGENT_VERSION,
         "Do not close this window: it keeps the upload agent loaded"},
        {"de_DE", "Upload Agent", "Upload Agent", "Quit", std::string("Version: ") + UPLOAD_AGENT_VERSION,
         "Do not close this window: it keeps the upload agent loaded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        const Language language(row.locale);
        EXPECT_EQ(language.loaded, std::string(row.locale) == "zh_CN");
        // The window is built after the translator is installed, so its title, tray and log texts
        // are translated as it is made.
        MainWindow win;
        EXPECT_EQ(win.windowTitle().toStdString(), row.title);
        const auto* tray = win.findChild<QSystemTrayIcon*>();
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->toolTip().toStdString(), row.toolTip);
        ASSERT_NE(tray->contextMenu(), nullptr);
        ASSERT_FALSE(tray->contextMenu()->actions().isEmpty());
        EXPECT_EQ(tray->contextMenu()->actions().first()->text().toStdString(), row.quit);
        const std::string log = win.logText().toStdString();
        EXPECT_NE(log.find(row.versionLine), std::string::npos) << log;
        EXPECT_NE(log.find(row.keepOpen), std::string::npos) << log;
    }
}

TEST(Translations, TheAgentSpeaksTheLanguageOfItsLocale)
{
    struct Row {
        std::vector<std::string> env;
        bool chinese;
    };
    // The second row shows LC_MESSAGES chooses the language over LANG; fr_FR has no translation
    // and falls back to English.
    const Row rows[] = {
        {{"LANG=zh_CN.UTF-8"}, true},
        {{"LANG=C.UTF-8", "LC_MESSAGES=zh_CN.UTF-8"}, true},
        {{"LANG=C.UTF-8"}, false},
        {{"LANG=fr_FR.UTF-8"}, false},
    };
    for (const Row& row : rows) {
        // The last variable is the one that decides the language, so it names the row.
        SCOPED_TRACE(row.env.back());
        AgentProcess agent;
        agent.setEnv(row.env);
        ASSERT_TRUE(agent.start()) << agent.log();
        const std::string port = std::to_string(agent.port());
        const std::vector<std::string> lines =
            row.chinese ? std::vector<std::string>{"] 解析的端口：" + port + "\n", "] 开始启动服务\n",
                                                   "] 启动网络监听,端口：" + port + "\n"}
                        : std::vector<std::string>{"] Port: " + port + "\n", "] Starting the server\n",
                                                   "] Listening on port " + port + "\n"};
        // Each line is matched from the "] " that closes its prefix, and each gets up to 5000 ms
        // to appear.
        for (const std::string& line : lines)
            EXPECT_TRUE(agent.waitForOutput(line, 5000)) << line << agent.log();
        std::string err;
        // A second start on another free port is expected to exit with 0 and to report the
        // duplicate start in the row's language on its error output.
        EXPECT_EQ(agent.runSecond(freePort(), err), 0);
        EXPECT_NE(err.find(row.chinese ? "检测到重复启动，启动失败: " : "Duplicate start detected, start failed: "),
                  std::string::npos)
            << err;
        EXPECT_EQ(agent.stop(), 0);
        // Page-facing texts never change with the language; a person's texts all do.
        EXPECT_EQ(hasChinese(agent.log()), row.chinese) << agent.log();
    }
}
