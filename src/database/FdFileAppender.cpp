#include "database/FdFileAppender.h"

#include <sqlite3.h>

#include "database/DbCon.h"
#include "database/DbTransaction.h"
#include "model/FileData.h"
#include "sql/SqlException.h"

FdFileAppender::FdFileAppender(DbCon* con) : m_con(con) {}

FdFileAppender::~FdFileAppender() = default;

void FdFileAppender::init()
{
    cmd.finalize();
    m_tx = std::make_unique<DbTransaction>(m_con);
    if (!m_con)
        return;
    const bool ok = cmd.prepare(
        m_con->db, "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) values(?,?,?,?,?,?,?,?,?)");
    m_prepareRc = ok ? SQLITE_OK : m_con->db ? sqlite3_errcode(m_con->db) : SQLITE_MISUSE;
}

void FdFileAppender::add(const FileData& f)
{
    sqlite3* db = m_con ? m_con->db : nullptr;
    // An insert that never prepared fails every row, with the reason the prepare gave.
    if (!cmd)
        throw sql::SqlException("sql error", m_prepareRc != SQLITE_OK ? m_prepareRc : SQLITE_MISUSE, db);

    const std::string& path = f.m_pathLoc;
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;

    // The record outlives the step: its texts are read in place.
    cmd.reset();
    cmd.bindTextInPlace(1, f.m_pid);
    cmd.bindTextInPlace(2, f.m_pidRoot);
    cmd.bindTextInPlace(3, path.data() + nameStart, path.size() - nameStart);
    cmd.bindTextInPlace(4, f.m_pathLoc);
    cmd.bindTextInPlace(5, f.m_pathRel);  // pathSvr starts as pathRel until the page gives a server path
    cmd.bindTextInPlace(6, f.m_pathRel);
    cmd.bindTextInPlace(7, f.m_id);
    cmd.bindInt64(8, f.m_lenLoc);
    cmd.bindTextInPlace(9, f.m_md5);
    const int rc = cmd.step();
    if (rc != SQLITE_DONE)
        throw sql::SqlException("sql error", rc, db);
}

void FdFileAppender::commit()
{
    cmd.finalize();
    if (m_tx)
        m_tx->commit();
    m_tx.reset();
}
