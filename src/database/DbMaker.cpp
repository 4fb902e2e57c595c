#include "database/DbMaker.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "database/DbCon.h"

namespace {

// Spacing and tabs are kept as they are: existing databases carry these texts in sqlite_master.
const char* const kTables[] = {
    "create table files( id     integer PRIMARY KEY autoincrement,pid     char(32),pidRoot char(32),"
    "nameLoc varchar(255),pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),"
    "lenLoc integer DEFAULT 0,lenSvr integer DEFAULT 0,md5 char(40),complete\tinteger DEFAULT 0,"
    "fields\tvarchar(1000));",
    "create table filesComplete(id integer);",
    "create table folders( id integer PRIMARY KEY autoincrement,nameLoc varchar(255),pathLoc varchar(255),"
    "pathRel varchar(255),f_id char(32),f_pid char(32),f_pidRoot char(32));",
    "create table root( f_id char(32),lenLoc\t\tinteger DEFAULT 0,lenSvr\t\tinteger DEFAULT 0,"
    "fileCount\t\tinteger DEFAULT 0,folderCount\tinteger DEFAULT 0,cmpCount\t\tinteger DEFAULT 0,"
    "blockSize\t\tinteger DEFAULT 0);",
};

// Our own additions beside the tables above, which stay as they are. Each is made if missing on
// every open, so databases written before it existed gain it too.
const char* const kOwnAdditions[] = {
    // Hashes and fields are written by f_id: without it, each write scanned the whole table
    // and hashing a folder took time in the square of its file count.
    "CREATE INDEX IF NOT EXISTS files_f_id ON files(f_id)",
    // Size and modification time (ns) of each file when the blocks its lenSvr counts were read:
    // a file that changed since starts over instead of resuming with another state's bytes.
    "CREATE TABLE IF NOT EXISTS fileStamps(id integer PRIMARY KEY,lenFile integer,timeFile integer)",
};

}  // namespace

DbMaker::DbMaker(DbCon* con) : m_con(con) {}

void DbMaker::create()
{
    if (!m_con)
        return;
    for (const char* sql : kTables)
        m_con->exec(sql);
    addOwn();
}

void DbMaker::createForFill()
{
    if (!m_con)
        return;
    for (const char* sql : kTables)
        m_con->exec(sql);
    static const std::string index = "CREATE INDEX ";
    for (const char* sql : kOwnAdditions)
        if (index.compare(0, index.size(), sql, std::min(index.size(), std::strlen(sql))) != 0)
            m_con->exec(sql);
}

void DbMaker::addOwn(sqlite3* db)
{
    for (const char* sql : kOwnAdditions)
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void DbMaker::addOwn()
{
    if (!m_con)
        return;
    for (const char* sql : kOwnAdditions)
        m_con->exec(sql);
}
