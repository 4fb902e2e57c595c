// Appends the files a scan finds to a folder database, all in one transaction.
#pragma once
#include <memory>

#include "database/DbStmt.h"

class DbCon;
class DbTransaction;
class FileData;

// init, then add per file, then commit; one thread. Dropped before commit, it rolls back.
class FdFileAppender {
public:
    explicit FdFileAppender(DbCon* con);
    ~FdFileAppender();
    FdFileAppender(const FdFileAppender&) = delete;
    FdFileAppender& operator=(const FdFileAppender&) = delete;

    // Synchronous writes off, "begin;", and the insert prepared.
    void init();
    // Throws sql::SqlException when the row is not stored (no files table, disk full, locked);
    // the transaction stays open.
    void add(const FileData& f);
    // Finalizes the insert, then "commit;".
    void commit();

private:
    DbCon* m_con;
    std::unique_ptr<DbTransaction> m_tx;  // from init to commit; outlives cmd
    DbStmt cmd;
    int m_prepareRc = 0;
};
