/*
 * Writes and reads the folders table. add binds each record's six texts into one DbBatch and
 * commits it at the end. read and each run the same select over the whole table and map every row
 * through toRecord, whose column indexes follow the table's create order: read collects shared
 * records, each hands one stack record per row to the callback.
 */
#include "database/FdDir.h"

#include <sqlite3.h>

#include "database/DbBatch.h"
#include "database/DbCon.h"
#include "database/DbStmt.h"
#include "model/FileData.h"

FdDir::FdDir(DbCon* con) : m_con(con) {}

void FdDir::add(const std::list<std::shared_ptr<FileData>>& folders)
{
    if (!m_con)
        return;
    DbBatch batch(m_con, "insert into folders(nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot) values(?,?,?,?,?,?)",
                  "adding folders");
    for (const auto& d : folders) {
        // Null entries in the list are skipped rather than stored as empty rows.
        if (!d)
            continue;
        DbStmt& st = batch.next();
        st.bindText(1, d->m_nameLoc);
        st.bindText(2, d->m_pathLoc);
        st.bindText(3, d->m_pathRel);
        st.bindText(4, d->m_id);
        st.bindText(5, d->m_pid);
        st.bindText(6, d->m_pidRoot);
        batch.step();
    }
    batch.commit();
}

void FdDir::read(std::list<std::shared_ptr<FileData>>& out)
{
    if (!m_con)
        return;
    DbStmt st(*m_con, "select * from folders");
    while (st.stepRow()) {
        auto d = std::make_shared<FileData>();
        toRecord(st, *d);
        out.push_back(std::move(d));
    }
}

bool FdDir::each(const std::function<void(FileData&)>& fn)
{
    if (!m_con)
        return false;
    DbStmt st(*m_con, "select * from folders");
    if (!st)
        return false;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        FileData d;
        toRecord(st, d);
        fn(d);
    }
    // SQLITE_DONE means every row was seen; any other code is a step failure that ended the loop
    // early.
    return rc == SQLITE_DONE;
}

void FdDir::toRecord(const DbStmt& st, FileData& d)
{
    // Column 0, the row id, is not part of a folder record.
    d.m_nameLoc = st.columnText(1);
    d.m_pathLoc = st.columnText(2);
    d.m_pathRel = st.columnText(3);
    d.m_id = st.columnText(4);
    d.m_pid = st.columnText(5);
    d.m_pidRoot = st.columnText(6);
}
