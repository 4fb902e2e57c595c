// Appending scanned files: the columns of a new row, the one transaction, and a refused row.
#include <gtest/gtest.h>

#include <memory>

#include <sqlite3.h>

#include "FolderDbTest.h"
#include "database/FdFileAppender.h"
#include "model/FileData.h"
#include "sql/SqlException.h"

namespace {

std::shared_ptr<FileData> scanned(const std::string& pathRel, const std::string& pid, int64_t len)
{
    auto f = std::make_shared<FileData>();
    f->m_pathLoc = "/data/top/" + pathRel;
    f->m_pathRel = pathRel;
    f->m_nameLoc = "ignored";  // the row's name comes from the path
    f->m_pid = pid;
    f->m_pidRoot = "root-id";
    f->m_lenLoc = len;
    f->m_pathSvr = "ignored";  // a new row's server path is its pathRel
    f->m_lenSvr = 99;          // and it starts with nothing on the server
    return f;
}

}  // namespace

using FdFileAppenderTest = FolderDbTest;

TEST_F(FdFileAppenderTest, NewRowsStartUnsentWithServerPathEqualToPathRel)
{
    const auto top = scanned("a.txt", "root-id", 5);
    const auto below = scanned("sub/b c.txt", "sub-id", 5000000000LL);
    FdFileAppender app(&con);
    app.init();
    app.add(*top);
    app.add(*below);
    app.commit();

    // Expected columns in query order: nameLoc is the last part of pathRel and pathSvr equals
    // pathRel. lenSvr is 0 despite 99 on the record. md5 is an empty string, since typeof gives
    // text rather than null. complete is 0 and fields is NULL. lenLoc 5000000000 checks the full
    // 64-bit value.
    const struct Row {
        const std::shared_ptr<FileData>& f;
        const char* row;
    } cases[] = {
        {top, "1|root-id|root-id|a.txt|/data/top/a.txt|a.txt|a.txt|5|0||text|0|NULL"},
        {below, "2|sub-id|root-id|b c.txt|/data/top/sub/b c.txt|sub/b c.txt|sub/b c.txt|5000000000|0||text|0|NULL"},
    };
    // scanned() sets no m_id, so looking rows up by f_id relies on add giving each record a
    // distinct id.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.f->m_pathRel);
        EXPECT_EQ(rows("select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,lenLoc,lenSvr,md5,typeof(md5),complete,"
                       "fields from files where f_id='" +
                       row.f->m_id + "'"),
                  Rows{row.row});
    }
}

TEST_F(FdFileAppenderTest, RowsAppearAtCommitAndGoWhenDroppedWithout)
{
    {
        FdFileAppender app(&con);
        app.init();
        app.add(*scanned("a.txt", "root-id", 1));
        EXPECT_EQ(rows("select count(*) from files"), Rows{"0"});  // another connection sees none yet
        app.commit();
        EXPECT_EQ(rows("select count(*) from files"), Rows{"1"});
    }
    {
        // Dropped without commit, so the destructor must end the transaction; this shows as
        // autocommit on and b.txt missing.
        FdFileAppender app(&con);
        app.init();
        app.add(*scanned("b.txt", "root-id", 1));
    }
    EXPECT_NE(sqlite3_get_autocommit(con.db), 0) << "the dropped appender left its transaction open";
    EXPECT_EQ(rows("select pathRel from files"), Rows{"a.txt"});
}

TEST_F(FdFileAppenderTest, ARefusedRowThrowsAndLeavesTheTransactionOpen)
{
    exec("create trigger refuse before insert on files when new.pathRel='bad.txt' "
         "begin select raise(abort,'refused'); end;");
    FdFileAppender app(&con);
    app.init();
    app.add(*scanned("a.txt", "root-id", 1));
    try {
        app.add(*scanned("bad.txt", "root-id", 1));
        FAIL() << "no exception";
    } catch (const sql::SqlException& e) {
        EXPECT_EQ(e.what(), "sql error 19 refused");
    }
    // The open transaction still takes rows after the refused one, so the commit stores only a.txt
    // and c.txt.
    app.add(*scanned("c.txt", "root-id", 1));
    app.commit();
    EXPECT_EQ(rows("select pathRel from files order by id"), (Rows{"a.txt", "c.txt"}));
}

TEST(FdFileAppender, WithoutTheFilesTableEveryAddThrows)
{
    TempDir dir;
    DbCon con;
    ASSERT_TRUE(con.open(dir.file("empty.db")));
    FdFileAppender app(&con);
    app.init();
    // Both adds throw, so one failure does not leave the appender stuck. Each message starts with
    // 'sql error ' and carries SQLite's 'no such table: files'.
    for (const char* rel : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(rel);
        FileData f;
        f.m_pathLoc = std::string("/data/top/") + rel;
        f.m_pathRel = rel;
        try {
            app.add(f);
            ADD_FAILURE() << "no exception";
        } catch (const sql::SqlException& e) {
            EXPECT_EQ(e.err.rfind("sql error ", 0), 0u) << e.err;
            EXPECT_NE(e.err.find("no such table: files"), std::string::npos) << e.err;
        }
    }
    // commit is still called after the failures and must not throw.
    app.commit();
    con.close();
}
