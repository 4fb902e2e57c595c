/*
 * Builds the hidden log window and the tray icon, and turns calls from other threads into signals
 * whose slots run on the GUI thread. The start thread calls start_svr, which emits signal_start;
 * slot_start then creates and starts the WebServer on the GUI thread. adaptToDesktop, called once
 * before the event loop, sets m_desktop and m_trayAvailable, which changeEvent and
 * slot_connect_err consult later. Each QApplication::exit here comes after stopServer, so the
 * server never outlives the loop.
 */
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSysInfo>
#include <QTextDocument>
#include <QTextEdit>

#include "AgentVersion.h"
#include "UploaderNat.h"
#include "component/WebServer.h"
#include "ui_mainwindow.h"
#include "utils/AgentLog.h"
#include "utils/AppIcon.h"
#include "utils/CommandLine.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    setWindowTitle(tr("Upload Agent", "window title"));
    initTrayIcon();

    resize(400, 400);
    // A tool window that starts hidden; tray_click, adaptToDesktop or a server failure show it.
    setWindowFlags(Qt::Tool);
    hide();

    m_edt = new QTextEdit(this);
    setCentralWidget(m_edt);
    m_edt->setReadOnly(true);
    // The oldest lines go first: a stream of refused connections must not grow the window forever.
    m_edt->document()->setMaximumBlockCount(kLogLines);
    // Lines from other threads are queued to this one; the window shows what the log writes.
    connect(this, &MainWindow::signal_msg, this, &MainWindow::slot_msg);
    // The sink captures this, so the destructor clears it: without that the log would emit into a
    // destroyed window.
    agentLog().setWindowSink([this](LogLevel, const QString& line) { Q_EMIT signal_msg(line); });
    // msg goes through the log, so these lines reach the window only because the sink is set
    // first.
    msg(tr("Version: %1").arg(QStringLiteral(UPLOAD_AGENT_VERSION)));
    // What the agent tells pages in "load_complete"; pages test it, so it stays as it is.
    msg(tr("Protocol version: %1").arg(QStringLiteral(UPLOAD_AGENT_PROTOCOL)));
    const QStringList sys = {
        tr("System version: %1").arg(QSysInfo::prettyProductName()),
        tr("buildAbi: %1").arg(QSysInfo::buildAbi()),
        tr("CPU architecture: %1").arg(QSysInfo::buildCpuArchitecture()),
        tr("Kernel type: %1").arg(QSysInfo::kernelType()),
        tr("Kernel version: %1").arg(QSysInfo::kernelVersion()),
        tr("Host name: %1").arg(QSysInfo::machineHostName()),
        tr("Product type: %1").arg(QSysInfo::productType()),
        tr("Product version: %1").arg(QSysInfo::productVersion()),
    };
    msg(sys.join(QLatin1Char('\n')));
    msg(tr("Do not close this window: it keeps the upload agent loaded"));

    // Connected in the constructor; main starts the start thread only after the window is built,
    // so signal_start always has a receiver.
    connect(this, &MainWindow::signal_start, this, &MainWindow::slot_start);
    connect(this, &MainWindow::signal_openFiles, this, &MainWindow::slot_openFiles);
    connect(this, &MainWindow::signal_openFolder, this, &MainWindow::slot_openFolder);
    connect(this, &MainWindow::signal_paste, this, &MainWindow::slot_paste);
    connect(this, &MainWindow::signal_handJson, this, &MainWindow::slot_handJson);
    connect(this, &MainWindow::signal_connect_err, this, &MainWindow::slot_connect_err);
}

MainWindow::~MainWindow()
{
    // The server stops before the sink is cleared, so its last lines still reach the window.
    stopServer();
    agentLog().setWindowSink(nullptr);
}

void MainWindow::initTrayIcon()
{
    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(AppIcon::icon());
    m_tray->setToolTip(tr("Upload Agent", "tray tool tip"));
    auto* menu = new QMenu(this);
    auto* quit = new QAction(tr("Quit"), m_tray);
    connect(quit, &QAction::triggered, this, &MainWindow::tray_quit_click);
    menu->addAction(quit);
    m_tray->setContextMenu(menu);
    m_tray->show();
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::tray_click);
}

void MainWindow::msg(const QString& text) { agentLog().info(text); }

void MainWindow::start(int port)
{
    // Set on the start thread before the GUI thread creates the server, so svrStarted() is true
    // while slot_start is still queued.
    m_svrStarted = true;
    Q_EMIT signal_start(port);
}

void MainWindow::openFiles(SingleData& d) { Q_EMIT signal_openFiles(d); }
void MainWindow::openFolder(SingleData& d) { Q_EMIT signal_openFolder(d); }
void MainWindow::paste(SingleData& d) { Q_EMIT signal_paste(d); }
void MainWindow::handJson(SingleData& d) { Q_EMIT signal_handJson(d); }
void MainWindow::svr_connect_err() { Q_EMIT signal_connect_err(); }

QString MainWindow::logText() const { return m_edt->toPlainText(); }

void MainWindow::slot_msg(const QString& text)
{
    // Runs on the GUI thread; past kLogLines the oldest lines are dropped.
    m_edt->append(text);
}

void MainWindow::start_svr(int argc, char** argv)
{
    if (argc >= 2 && argv[1])
        msg(tr("Argument received: %1").arg(QString::fromLocal8Bit(argv[1])));
    const int port = CommandLine::port(argc, argv);
    msg(tr("Port: %1").arg(port));
    msg(tr("Starting the server"));
    start(port);
}

void MainWindow::slot_start(int port)
{
    // Uses m_origins, which main sets before the start thread exists.
    m_serv = std::make_shared<WebServer>(*this, this, m_origins);
    msg(tr("Listening on port %1").arg(port));
    m_serv->start(port);
}

void MainWindow::slot_handJson(SingleData& d)
{
    // The session may have ended while the signal waited in the queue; nothing is done then.
    if (auto nat = d.m_nat.lock())
        nat->handle_json(d.m_json);
}

bool MainWindow::platformHasDisplay()
{
    // Qt's offscreen and minimal platforms show no windows.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void MainWindow::adaptToDesktop(bool display, bool tray)
{
    m_desktop = display;
    // A tray counts only when there is a display to show it on.
    m_trayAvailable = display && tray;
    if (!display) {
        agentLog().info(tr("No display: the log window and the tray icon are not shown, and file and folder dialogs "
                           "are not available (pages can still add files and folders by path)"));
        return;
    }
    if (tray)
        return;
    // Without a tray the icon is invisible and nothing would show that the agent runs, nor
    // offer a way to end it: the log window takes the icon's place.
    m_tray->hide();
    agentLog().warning(tr("No system tray is available: this window stands in for the tray icon; closing it quits "
                          "the upload agent"));
    // setWindowFlags hides the window, so it is shown again. Minimizing no longer hides it, since
    // changeEvent checks m_trayAvailable.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    show();
}

void MainWindow::slot_connect_err()
{
    // Keeps changeEvent from putting back the minimize-only flags, which would drop the close
    // button.
    svrError = true;
    if (!m_desktop) {
        // Nobody can see or close a window: the failure lines are on standard error and in the
        // log file, and whoever started the agent learns of it from the exit status.
        agentLog().error(tr("The upload agent ends: it cannot serve pages"));
        stopServer();
        QApplication::exit(1);
        return;
    }
    m_tray->hide();
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    // With the tray gone, closing this window is the way to end the agent.
    qApp->setQuitOnLastWindowClosed(true);
    show();
    activateWindow();
}

void MainWindow::stopServer()
{
    // The reset makes a second call do nothing.
    if (m_serv) {
        m_serv->stop();
        m_serv.reset();
    }
}

void MainWindow::tray_click(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click; the context click opens the quit menu.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // No close button: closing would quit through closeEvent, while minimizing sends the window
    // back to the tray.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint);
    showNormal();
    activateWindow();
}

void MainWindow::tray_quit_click()
{
    stopServer();
    QApplication::exit(0);
}

void MainWindow::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange) {
        // With a tray, minimizing returns the window to its hidden tool state.
        if (windowState() == Qt::WindowMinimized && m_trayAvailable) {
            setWindowFlags(Qt::Tool);
            hide();
        } else if (windowState() == Qt::WindowActive && !svrError && m_trayAvailable) {
            // Restores the minimize-only flags unless a server failure showed the window with a
            // close button.
            setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint);
        }
    }
    QMainWindow::changeEvent(e);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    agentLog().debug(QStringLiteral("closeEvent"));
    e->accept();
    // Same orderly end as the tray's quit: the server must not outlive the window.
    stopServer();
    QApplication::exit(0);
}
