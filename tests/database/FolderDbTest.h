// A folder database made by DbMaker in a temporary folder, and SQLite's own view of its rows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "TempDir.h"
#include "database/DbCon.h"
#include "database/DbMaker.h"

using Rows = std::vector<std::string>;

class FolderDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(con.open(path));
        DbMaker(&con).create();
    }
    void TearDown() override { con.close(); }

    // SQL on a connection of its own, so rows are written without the code under test.
    void exec(const std::string& sql) const
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        db.exec(sql);
    }

    // Every row of a query, its columns joined by "|", NULL written as NULL.
    Rows rows(const std::string& query) const { return rowsOf(path, query); }

    static Rows rowsOf(const std::string& file, const std::string& query)
    {
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        SQLite::Statement st(db, query);
        Rows out;
        while (st.executeStep()) {
            std::string row;
            for (int i = 0; i < st.getColumnCount(); ++i) {
                if (i)
                    row += '|';
                row += st.getColumn(i).isNull() ? std::string("NULL") : st.getColumn(i).getString();
            }
            out.push_back(row);
        }
        return out;
    }

    // A files row of the folder task "root-id" as a scan would leave it.
    void addFile(const std::string& fid, const std::string& pathRel, int64_t lenLoc) const
    {
        const std::string name = pathRel.substr(pathRel.find_last_of('/') + 1);
        exec("insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) values('root-id','root-id','" +
             name + "','/data/top/" + pathRel + "','" + pathRel + "','" + pathRel + "','" + fid + "'," +
             std::to_string(lenLoc) + ",'')");
    }

    TempDir dir;
    const std::string path = dir.file("top.1a2b3c.db");
    DbCon con;
};
