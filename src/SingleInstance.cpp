#include "SingleInstance.h"

SingleInstance::SingleInstance(const QString& key) : m_key(key), m_shm(key) {}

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
