/*
 * Brackets writes on a connection: the constructor begins, commit ends it once, and the destructor
 * rolls back whatever was never committed.
 */
#include "database/DbTransaction.h"

#include <QCoreApplication>

#include "database/DbCon.h"
#include "utils/AgentLog.h"

DbTransaction::DbTransaction(DbCon* con) : m_con(con)
{
    if (!m_con)
        return;
    m_con->exec("PRAGMA synchronous = OFF; ");
    m_con->exec("begin;");
}

DbTransaction::~DbTransaction()
{
    if (m_con && !m_finished)
        m_con->exec("rollback;");
}

void DbTransaction::commit()
{
    if (!m_con || m_finished)
        return;
    // Set before the commit so that a failed commit is not rolled back by the destructor.
    m_finished = true;
    if (!m_con->exec("commit;"))
        agentLog().warning(QCoreApplication::translate("DbTransaction", "Saving to the folder database failed: %1").arg(QString::fromStdString(m_con->errmsg())));
}
