// At most one agent per user session, kept by a lock on a file of the user's own.
#pragma once
#include <QString>

class SingleInstance {
public:
    // key is made the user's own (the user's id is added to it).
    explicit SingleInstance(const QString& key);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock. The system drops the lock of a process that
    // ends in any way, so a crash never blocks a restart, and nothing depends on which inode
    // the file gets (a shared-memory key made from it met another agent's after a kill).
    bool acquire();

private:
    QString m_path;
    int m_fd = -1;
};
