// The hidden log window, the tray icon, and the hub through which work reaches the GUI thread.
#pragma once
#include <atomic>
#include <memory>

#include <QMainWindow>
#include <QSystemTrayIcon>

#include "SelectionHost.h"
#include "SingleData.h"
#include "component/OriginPolicy.h"
#include "component/ServerHost.h"

namespace Ui {
class MainWindow;
}
class QTextEdit;
class UploaderNat;
class WebServer;

// Other threads call the plain methods (msg, start, handJson, svr_connect_err); their
// signals are queued to the GUI thread, where every slot runs. The server reaches the window as
// its ServerHost, and each page's session as its SelectionHost.
class MainWindow : public QMainWindow, public ServerHost, public SelectionHost {
    Q_OBJECT

public:
    // Lines the log window keeps; older ones are dropped.
    static constexpr int kLogLines = 5000;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void msg(const QString& text) override;
    void start(int port);
    void openFiles(SingleData& d) override;
    void openFolder(SingleData& d) override;
    void paste(SingleData& d) override;
    void handJson(SingleData& d) override;
    void svr_connect_err() override;

    // Body of the start thread: picks the port and asks the GUI thread to start the server.
    void start_svr(int argc, char** argv);
    void setOriginPolicy(OriginPolicy policy) { m_origins = std::move(policy); }
    // Stops the server (connections closed, loop ended, thread joined); idempotent.
    void stopServer();
    // Whether the platform shows windows at all (not offscreen or minimal).
    static bool platformHasDisplay();
    // Told once by the entry point, before the event loop: without a display no dialog is
    // opened and a failed start ends the process; with a display but no tray the log window
    // stands in for the icon. Until then a desktop with a tray is assumed.
    void adaptToDesktop(bool display, bool tray);
    bool svrStarted() const { return m_svrStarted; }
    bool serverFailed() const { return svrError; }
    QString logText() const;

Q_SIGNALS:
    void signal_msg(const QString& text);
    void signal_start(int port);
    void signal_openFiles(SingleData& d);
    void signal_openFolder(SingleData& d);
    void signal_paste(SingleData& d);
    void signal_handJson(SingleData& d);
    void signal_connect_err();

public Q_SLOTS:
    void slot_msg(const QString& text);
    void slot_start(int port);
    void slot_openFiles(SingleData& d);
    void slot_openFolder(SingleData& d);
    void slot_paste(SingleData& d);
    void slot_handJson(SingleData& d);
    void slot_connect_err();
    void tray_click(QSystemTrayIcon::ActivationReason reason);
    void tray_quit_click();

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void initTrayIcon();

    std::unique_ptr<Ui::MainWindow> ui;
    std::shared_ptr<WebServer> m_serv;
    QTextEdit* m_edt = nullptr;
    // True while a selection dialog runs (GUI thread only).
    bool m_dialogOpen = false;
    // Marks a dialog as open for one scope.
    class DialogOpen {
    public:
        explicit DialogOpen(bool& flag) : m_flag(flag) { m_flag = true; }
        ~DialogOpen() { m_flag = false; }
        DialogOpen(const DialogOpen&) = delete;
        DialogOpen& operator=(const DialogOpen&) = delete;

    private:
        bool& m_flag;
    };
    // Whether a dialog is open already (said in the log).
    bool dialogBusy();
    // Without a desktop: sends the empty selection event at once and says why; true if it did.
    bool answeredWithoutDesktop(UploaderNat& nat, const char* event, const char* list);
    std::atomic<bool> m_svrStarted{false};
    bool svrError = false;
    bool m_desktop = true;
    bool m_trayAvailable = true;
    QSystemTrayIcon* m_tray = nullptr;
    OriginPolicy m_origins;
};
