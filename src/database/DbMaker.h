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
    // Our own indexes beside the four tables, each made only when missing: run on every open of
    // an existing database, so one written before they existed gains them.
    void addOwn();
    // The same on a connection opened elsewhere (SQLiteCpp's); failures are ignored.
    static void addOwn(sqlite3* db);

    DbCon* m_con;
};
