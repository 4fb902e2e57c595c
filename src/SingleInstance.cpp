#include "SingleInstance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include "utils/AgentLog.h"

namespace {

// The lock file lives in the temp folder that every user shares: with the user's id in its
// name, one user's agent never keeps another's from starting.
QString perUser(const QString& key)
{
    return QDir::tempPath() + QLatin1Char('/') + key + QLatin1Char('-') + QString::number(::getuid()) +
           QStringLiteral(".lock");
}

}  // namespace

SingleInstance::SingleInstance(const QString& key) : m_path(perUser(key)) {}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::acquire()
{
    // Never through a link, and only a file of our own: another user's file of that name
    // could otherwise decide whether we start.
    const QByteArray path = QFile::encodeName(m_path);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_uid != ::getuid()) {
        // Without the lock a second agent is still turned away by the port it cannot take.
        agentLog().warning(QCoreApplication::translate("SingleInstance", "The single-instance lock %1 cannot be used; starting without it")
                               .arg(m_path));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return true;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_fd);
    m_fd = -1;
    return false;
}
