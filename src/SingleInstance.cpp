#include "SingleInstance.h"

#include <unistd.h>

namespace {

// The key's file lives in the temp folder that every user shares: with the user's id in it,
// one user's agent never keeps another's from starting.
QString perUser(const QString& key) { return key + QLatin1Char('-') + QString::number(::getuid()); }

}  // namespace

SingleInstance::SingleInstance(const QString& key) : m_key(perUser(key)), m_shm(m_key) {}

bool SingleInstance::acquire()
{
    {
        // Attaching and detaching again releases a segment that nobody else is attached to;
        // a live instance stays attached, so its segment survives this.
        QSharedMemory probe(m_key);
        if (probe.attach(QSharedMemory::ReadOnly))
            probe.detach();
    }
    if (m_shm.attach(QSharedMemory::ReadWrite)) {
        m_shm.detach();
        return false;
    }
    return m_shm.create(1, QSharedMemory::ReadWrite);
}
