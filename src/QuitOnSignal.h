// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loop, bounded in time.
#pragma once
#include <QObject>

class QSocketNotifier;

// Create once on the GUI thread after the application object.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

Q_SIGNALS:
    void quitRequested();

private:
    static void onSignal(int sig);
    static void onGraceOver(int sig);
    static int s_fds[2];
    QSocketNotifier* m_notifier = nullptr;
};
