#include "database/DbMaker.h"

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

}  // namespace

DbMaker::DbMaker(DbCon* con) : m_con(con) {}

void DbMaker::create()
{
    if (!m_con)
        return;
    for (const char* sql : kTables)
        m_con->exec(sql);
}
