#include "database/DbCon.h"

#include <sqlite3.h>

DbCon::~DbCon() { close(); }

bool DbCon::open(const std::string& path)
{
    close();
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return rc == SQLITE_OK;
}

void DbCon::close()
{
    if (!db)
        return;
    // The _v2 form never fails on statements left prepared: it closes once they are finalized.
    sqlite3_close_v2(db);
    db = nullptr;
}

void DbCon::busyTimeout(int milliseconds)
{
    if (db)
        sqlite3_busy_timeout(db, milliseconds);
}

bool DbCon::exec(const char* sql)
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string DbCon::errmsg() const { return db ? sqlite3_errmsg(db) : "no connection"; }
