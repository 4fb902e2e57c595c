/*
 * Writes one batch: the constructor opens the transaction and prepares the statement once, each
 * item is bound after next() and run by step(), and commit() finalizes the statement and commits.
 * Failures reach the agent log once per batch; only step() returns them to the caller.
 */
#include "database/DbBatch.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include "database/DbCon.h"
#include "utils/AgentLog.h"

DbBatch::DbBatch(DbCon* con, const char* sql, const char* what) : m_con(con), m_what(what), m_tx(con)
{
    if (m_con && !m_stmt.prepare(m_con->db, sql))
        report("prepare");
}

DbStmt& DbBatch::next()
{
    m_stmt.reset();
    return m_stmt;
}

bool DbBatch::step()
{
    // An unprepared statement makes every step fail without a further log line.
    if (!m_stmt)
        return false;
    if (m_stmt.step() == SQLITE_DONE)
        return true;
    report("step");
    return false;
}

void DbBatch::commit()
{
    m_stmt.finalize();
    m_tx.commit();
}

void DbBatch::report(const char* stage)
{
    // One line per batch: a locked file would otherwise print once per row.
    if (m_reported)
        return;
    m_reported = true;
    agentLog().warning(QCoreApplication::translate("DbBatch", "Saving to the folder database failed (%1, %2): %3")
                           .arg(QString::fromStdString(m_what), QString::fromStdString(stage), QString::fromStdString(m_con->errmsg())));
}
