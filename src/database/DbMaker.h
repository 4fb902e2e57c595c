// Creates the four tables of a folder database.
#pragma once

class DbCon;

class DbMaker {
public:
    explicit DbMaker(DbCon* con);

    // Each CREATE TABLE runs by itself and its failure is ignored, so on a file that already
    // has the tables nothing changes.
    void create();

    DbCon* m_con;
};
