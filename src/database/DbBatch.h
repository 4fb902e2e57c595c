// One batch write on a folder database: one transaction, one statement stepped per item.
#pragma once
#include "database/DbStmt.h"
#include "database/DbTransaction.h"

class DbCon;

// Failures are not passed to the caller: a batch that SQLite refuses leaves the rows as they
// were. The first failure of a batch is written to std::cerr, named by what.
class DbBatch {
public:
    // Synchronous writes off, "begin;", then the statement is prepared once.
    DbBatch(DbCon* con, const char* sql, const char* what);

    // The statement, reset for the next item's bindings.
    DbStmt& next();
    bool step();
    // Finalizes the statement, then "commit;" (also after failures, so the transaction ends).
    void commit();

private:
    void report(const char* stage);

    DbCon* m_con;
    const char* m_what;
    bool m_reported = false;
    DbTransaction m_tx;  // outlives m_stmt: the statement is finalized before any rollback
    DbStmt m_stmt;
};
