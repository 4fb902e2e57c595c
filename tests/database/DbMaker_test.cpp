// The folder database's schema as SQLite keeps it, and the connection that opens the file.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "FolderDbTest.h"

using DbMakerTest = FolderDbTest;

TEST_F(DbMakerTest, TablesKeepTheExactStatementTexts)
{
    // The statements as issued. sqlite_master keeps each one without its final ";" and with
    // its leading "create table" written in capitals; the rest, spaces and tabs, byte for byte.
    const struct Row {
        const char* table;
        const char* sql;
    } tables[] = {
        {"files",
         "create table files( id     integer PRIMARY KEY autoincrement,pid     char(32),pidRoot char(32),"
         "nameLoc varchar(255),pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),"
         "lenLoc integer DEFAULT 0,lenSvr integer DEFAULT 0,md5 char(40),complete\tinteger DEFAULT 0,"
         "fields\tvarchar(1000));"},
        {"filesComplete", "create table filesComplete(id integer);"},
        {"folders",
         "create table folders( id integer PRIMARY KEY autoincrement,nameLoc varchar(255),pathLoc varchar(255),"
         "pathRel varchar(255),f_id char(32),f_pid char(32),f_pidRoot char(32));"},
        {"root",
         "create table root( f_id char(32),lenLoc\t\tinteger DEFAULT 0,lenSvr\t\tinteger DEFAULT 0,"
         "fileCount\t\tinteger DEFAULT 0,folderCount\tinteger DEFAULT 0,cmpCount\t\tinteger DEFAULT 0,"
         "blockSize\t\tinteger DEFAULT 0);"},
    };
    // The kept text is derived from the issued text. For example, 'create table root( ...);'
    // becomes 'CREATE TABLE root( ...)': the twelve characters of the head become capitals and the
    // final ';' is dropped. Every tab and space is compared unchanged.
    for (const Row& row : tables) {
        SCOPED_TRACE(row.table);
        const std::string issued = row.sql;
        const std::string head = "create table";
        // These two checks guard the substr below, which assumes the head is present and the text
        // ends in ';'.
        ASSERT_EQ(issued.compare(0, head.size(), head), 0);
        ASSERT_EQ(issued.back(), ';');
        const std::string kept = "CREATE TABLE" + issued.substr(head.size(), issued.size() - head.size() - 1);
        EXPECT_EQ(rows(std::string("select sql from sqlite_master where type='table' and name='") + row.table + "'"),
                  Rows{kept});
    }
    // Nothing else but the table SQLite keeps for autoincrement, our index by f_id and our
    // table of the files' stamps.
    EXPECT_EQ(rows("select name from sqlite_master order by name"),
              (Rows{"fileStamps", "files", "filesComplete", "files_f_id", "folders", "root", "sqlite_sequence"}));
}

TEST_F(DbMakerTest, AnOlderDatabaseGainsTheIndexByFileIdAndWritesByItUseIt)
{
    // A database as written before the index existed: the four tables only.
    const std::string old = dir.file("old.db");
    {
        // The file gets only the files table and one row. addOwn then runs on two opens in turn
        // and must leave a single index definition without touching the row.
        SQLite::Database db(old, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("create table files( id     integer PRIMARY KEY autoincrement,pid     char(32),pidRoot char(32),"
                "nameLoc varchar(255),pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),"
                "lenLoc integer DEFAULT 0,lenSvr integer DEFAULT 0,md5 char(40),complete\tinteger DEFAULT 0,"
                "fields\tvarchar(1000));");
        db.exec("insert into files(f_id,pathRel) values('f1','a.txt')");
    }
    for (int round = 0; round < 2; ++round) {  // the second open finds it there already
        DbCon reopened;
        ASSERT_TRUE(reopened.open(old));
        DbMaker(&reopened).addOwn();
        reopened.close();
    }
    EXPECT_EQ(rowsOf(old, "select sql from sqlite_master where name='files_f_id'"),
              Rows{"CREATE INDEX files_f_id ON files(f_id)"});
    // explain query plan gives one row for this update, and its text must name files_f_id, so a
    // write by f_id uses the index instead of scanning files.
    const Rows plan = rowsOf(old, "explain query plan update files set md5='x' where f_id='f1'");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("USING INDEX files_f_id"), std::string::npos) << plan[0];
    EXPECT_EQ(rowsOf(old, "select f_id,pathRel from files"), Rows{"f1|a.txt"});
}

TEST_F(DbMakerTest, CreateOnAFileWithTablesKeepsItsRows)
{
    exec("insert into files(f_id,pathRel,lenLoc,lenSvr,complete) values('f1','a.txt',5,5,1)");
    exec("insert into filesComplete(id) values(1)");
    exec("insert into folders(f_id,pathRel) values('d1','sub')");
    exec("insert into root(f_id,lenLoc,fileCount) values('root-id',5,1)");
    // Captured before the second create, so the final comparison shows that create neither adds
    // nor alters any schema object on a file that already has them, while every row stays.
    const Rows schema = rows("select sql from sqlite_master order by name");

    DbCon again;
    ASSERT_TRUE(again.open(path));
    DbMaker(&again).create();
    again.close();

    EXPECT_EQ(rows("select id,f_id,pathRel,lenLoc,lenSvr,complete from files"), Rows{"1|f1|a.txt|5|5|1"});
    EXPECT_EQ(rows("select id from filesComplete"), Rows{"1"});
    EXPECT_EQ(rows("select f_id,pathRel from folders"), Rows{"d1|sub"});
    EXPECT_EQ(rows("select f_id,lenLoc,fileCount from root"), Rows{"root-id|5|1"});
    EXPECT_EQ(rows("select sql from sqlite_master order by name"), schema);
}

TEST(DbCon, OpenCreatesAMissingFileAndFailsWhereNoneCanBe)
{
    TempDir dir;
    const struct Row {
        const char* name;
        std::string path;
        bool opens;
    } cases[] = {
        {"new file", dir.file("new.db"), true},
        {"folder missing", dir.file("missing/new.db"), false},
        {"a folder", dir.path(), false},
    };
    // A missing parent folder and a path that is itself a folder both fail to open; only the
    // new-file case creates a regular file and runs SQL.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        DbCon con;
        EXPECT_EQ(con.open(row.path), row.opens);
        if (row.opens) {
            EXPECT_TRUE(boost::filesystem::is_regular_file(row.path));
            EXPECT_TRUE(con.exec("create table t(x integer);"));
        }
        // Invalid SQL returns false whether or not open succeeded.
        EXPECT_FALSE(con.exec("not sql"));
        // Closing twice is harmless and leaves db null, also after a failed open.
        con.close();
        con.close();
        EXPECT_EQ(con.db, nullptr);
    }
}
