// Storing a walk's rows on a thread of their own: order, the one commit at the end, a refused
// row that ends the storing, and rows dropped when the writer goes without finishing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FolderDbTest.h"
#include "database/FdFileAppendThread.h"
#include "model/FileData.h"
#include "sql/SqlException.h"

namespace {

std::shared_ptr<FileData> scanned(int i)
{
    auto f = std::make_shared<FileData>();
    f->m_pathRel = "f" + std::to_string(i) + ".txt";
    f->m_pathLoc = "/data/top/" + f->m_pathRel;
    f->m_pid = "root-id";
    f->m_pidRoot = "root-id";
    f->m_lenLoc = i;
    return f;
}

}  // namespace

using FdFileAppendThreadTest = FolderDbTest;

TEST_F(FdFileAppendThreadTest, EveryRowIsStoredInOrderAndCommittedAtTheEnd)
{
    // Several batches, the last one partly filled.
    const int n = 2000;
    FdFileAppendThread writer(&con);
    for (int i = 1; i <= n; ++i)
        writer.add(scanned(i));
    EXPECT_EQ(rows("select count(*) from files"), Rows{"0"});  // nothing is visible before the commit
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(writer.finish());  // safe twice
    EXPECT_EQ(rows("select count(*), sum(id = lenLoc), min(pathRel = 'f' || lenLoc || '.txt') from files"),
              Rows{"2000|2000|1"});
}

TEST_F(FdFileAppendThreadTest, ARefusedRowEndsTheStoringAndIsReported)
{
    exec("create trigger refuse before insert on files when new.lenLoc=700 "
         "begin select raise(abort,'refused'); end;");
    FdFileAppendThread writer(&con);
    int added = 0;
    bool thrown = false;
    try {
        for (int i = 1; i <= 100000; ++i) {
            writer.add(scanned(i));
            ++added;
        }
    } catch (const sql::SqlException& e) {
        thrown = true;
        EXPECT_EQ(e.what(), "sql error 19 refused");
    }
    // The walk hears of it a few batches later at most, not at the end of a long walk.
    EXPECT_TRUE(thrown);
    EXPECT_LT(added, 100000);
    const auto refused = writer.finish();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->what(), "sql error 19 refused");
    EXPECT_EQ(rows("select count(*), max(lenLoc) from files"), Rows{"699|699"});
}

TEST_F(FdFileAppendThreadTest, WithoutFinishNothingIsStored)
{
    {
        FdFileAppendThread writer(&con);
        for (int i = 1; i <= 600; ++i)
            writer.add(scanned(i));
    }
    EXPECT_EQ(rows("select count(*) from files"), Rows{"0"});
}
