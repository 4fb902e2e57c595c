// At most one agent per user session, keyed by a shared-memory segment.
#pragma once
#include <QSharedMemory>
#include <QString>

class SingleInstance {
public:
    // key is made the user's own (the user's id is added to it).
    explicit SingleInstance(const QString& key);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the segment. A segment left behind by a killed
    // process (nobody attached any more) is cleared first, so a crash never blocks a restart.
    bool acquire();

private:
    QString m_key;
    QSharedMemory m_shm;
};
