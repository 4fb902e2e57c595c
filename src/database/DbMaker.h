// Creates the four tables of a folder database, and the indexes of our own beside them.
#pragma once

class DbCon;
struct sqlite3;

class DbMaker {
public:
    explicit DbMaker(DbCon* con);

    // Each CREATE TABLE runs by itself and its failure is ignored, so on a file that already
    // has the tables nothing changes.
    void create();
    // The same for a new database about to be filled in one go, without our indexes: the fill
    // does not keep them up to date row by row, and every reader or writer that needs one
    // makes it on its open (addOwn) with one sorted build.
    void createForFill();
    // Our own indexes beside the four tables, each made only when missing: run on every open of
    // an existing database, so one written before they existed gains them.
    void addOwn();
    // The same on a connection opened elsewhere (SQLiteCpp's); failures are ignored.
    static void addOwn(sqlite3* db);

    DbCon* m_con;
};
