// Entry point: --help/--version, single-instance guard, Qt and libcurl, the window, the start thread.
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QSystemTrayIcon>
#include <curl/curl.h>

#include "QuitOnSignal.h"
#include "SingleData.h"
#include "SingleInstance.h"
#include "component/AgentStop.h"
#include "component/OriginFiles.h"
#include "component/WorkerThreads.h"
#include "mainwindow.h"
#include "network/http/CurlHandlePool.h"
#include "network/http/WebClient.h"
#include "utils/AgentLog.h"
#include "utils/AppIcon.h"
#include "utils/CommandLine.h"
#include "utils/HelpText.h"
#include "utils/StateDir.h"
#include "utils/Translations.h"

int main(int argc, char* argv[])
{
    // Answered before anything starts, so it works beside a running agent and without a display.
    if (const std::optional<std::string> info = HelpText::forArguments(argc, argv)) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }

    SingleInstance instance(QStringLiteral("sky6"));
    if (!instance.acquire()) {
        // As perror writes it: the text, ": " and the system's error text.
        const int err = errno;
        const QString text = Translations::text("main", QT_TRANSLATE_NOOP("main", "Duplicate start detected, start failed"));
        std::fprintf(stderr, "%s: %s\n", text.toUtf8().constData(), std::strerror(err));
        return 0;
    }

    // The log writes to standard error: a reader that went away (a closed pipe) must not end
    // the agent. Sockets and transfers report such errors themselves.
    std::signal(SIGPIPE, SIG_IGN);
    const bool verbose = CommandLine::hasFlag(argc, argv, "--verbose") || CommandLine::hasFlag(argc, argv, "log=debug");
    agentLog().setLevel(verbose ? LogLevel::Debug : LogLevel::Info);
    AgentLog::captureQtMessages();
    const std::string stateDir = StateDir::ensure();
    const bool logFileOpen = !stateDir.empty() && agentLog().openFile(stateDir + "/agent.log");

    curl_global_init(CURL_GLOBAL_ALL);
    int code = 0;
    {
        QApplication app(argc, argv);
        Translations::install();
        QApplication::setWindowIcon(AppIcon::icon());
        QApplication::setQuitOnLastWindowClosed(false);
        qRegisterMetaType<SingleData>("SingleData");
        qRegisterMetaType<SingleData>("SingleData&");

        MainWindow win;
        win.setAttribute(Qt::WA_ShowWithoutActivating);
        win.setFocusPolicy(Qt::NoFocus);
        win.adaptToDesktop(MainWindow::platformHasDisplay(), QSystemTrayIcon::isSystemTrayAvailable());
        std::vector<std::string> origins = CommandLine::origins(argc, argv);
        for (std::string& o : OriginFiles().read())
            origins.push_back(std::move(o));
        win.setOriginPolicy(OriginPolicy(std::move(origins)));
        // "bytes:seconds" for the slow-transfer limit, for a test bench that cannot wait the default.
        if (const char* lowSpeed = std::getenv("UPLOAD_AGENT_LOW_SPEED")) {
            long bytes = 0, seconds = 0;
            if (std::sscanf(lowSpeed, "%ld:%ld", &bytes, &seconds) == 2 && bytes > 0 && seconds > 0)
                WebClient::setLowSpeed(bytes, seconds);
        }
        if (CommandLine::hasFlag(argc, argv, "tls-insecure")) {
            // For upload servers with self-signed certificates on a test bench only.
            WebClient::setTlsInsecure(true);
            agentLog().warning(QCoreApplication::translate(
                "main", "TLS certificate checks are off (tls-insecure): upload servers' identity is not verified"));
        }

        QuitOnSignal quitOnSignal;
        QObject::connect(&quitOnSignal, &QuitOnSignal::quitRequested, &win, [&win] {
            win.stopServer();
            QApplication::exit(0);
        });

        if (!logFileOpen)
            agentLog().warning(QCoreApplication::translate("main", "The log file cannot be written in %1")
                                   .arg(QString::fromStdString(StateDir::path())));
        std::thread starter([&win, argc, argv] { win.start_svr(argc, argv); });
        code = app.exec();
        AgentStop::request();
        starter.join();
        // No server thread may outlive the window and the application object, and the tasks
        // it stopped get a moment to end before the libraries they use are torn down.
        win.stopServer();
        if (!WorkerThreads::waitIdle(std::chrono::seconds(2))) {
            // A worker still runs: tearing down what it uses would crash it. Nothing may run
            // after main returns, so the process ends here, without the destructors.
            agentLog().warning(QCoreApplication::translate("main", "%1 task threads did not end in time; ending now")
                                   .arg(WorkerThreads::running()));
            agentLog().info(QCoreApplication::translate("main", "Upload agent stopped"));
            agentLog().closeFile();
            std::fflush(stdout);
            std::_Exit(code);
        }
        agentLog().info(QCoreApplication::translate("main", "Upload agent stopped"));
    }
    // Kept connections are closed while libcurl is still set up.
    CurlHandlePool::shared().drain();
    CurlHandlePool::closing().drain();
    curl_global_cleanup();
    agentLog().closeFile();
    return code;
}
