#include "QuitOnSignal.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "component/AgentStop.h"

int QuitOnSignal::s_fds[2] = {-1, -1};

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        if (::read(s_fds[1], &c, 1) > 0)
            Q_EMIT quitRequested();
    });
    struct sigaction sa {};
    sa.sa_handler = &QuitOnSignal::onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    struct sigaction late {};
    late.sa_handler = &QuitOnSignal::onGraceOver;
    sigemptyset(&late.sa_mask);
    sigaction(SIGALRM, &late, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
    // The grace still runs: the rest of the way out is bounded by it too.
    for (int& fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignal::onSignal(int)
{
    // Only async-signal-safe work here: raise the stop flag, wake the event loop, and make sure
    // the process ends within the grace even if something cannot stop in time.
    AgentStop::request();
    ::alarm(static_cast<unsigned>(AgentStop::kGrace.count()));
    const char c = 1;
    if (s_fds[0] >= 0)
        (void)!::write(s_fds[0], &c, 1);
}

void QuitOnSignal::onGraceOver(int)
{
    // Everything that matters is on disk as it goes (progress files replaced whole, databases
    // journaled): ending here loses at most the last interval, as a kill would.
    static const char text[] = "the agent did not end in time after a termination signal; ending now\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(0);
}
