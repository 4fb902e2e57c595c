#include "database/DbCon.h"

#include <sqlite3.h>

namespace {

// SQLite counts every allocation of the process under one global lock, for statistics and a
// soft heap limit the agent never reads nor sets; a scan's row writer paid that lock on every
// allocation. It can only be turned off before SQLite starts: at load time, before main.
const int memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

DbCon::~DbCon() { close(); }

int DbCon::safeFlags() { return SQLITE_OPEN_NOFOLLOW; }

bool DbCon::open(const std::string& path, bool create, bool oneThread)
{
    close();
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | (oneThread ? SQLITE_OPEN_NOMUTEX : 0) |
                      safeFlags();
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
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
