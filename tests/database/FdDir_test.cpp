// The folders table: sub-folder records written in one batch and read back column by column.
#include <gtest/gtest.h>

#include <list>
#include <memory>

#include "FolderDbTest.h"
#include "database/FdDir.h"
#include "model/FileData.h"

namespace {

std::shared_ptr<FileData> folder(const std::string& pathRel, const std::string& id, const std::string& pid)
{
    auto d = std::make_shared<FileData>();
    // The name is what follows the last '/', or the whole path when there is none, because npos +
    // 1 wraps to 0: 'sub/deep' gives 'deep' and 'sub' gives 'sub'.
    d->m_nameLoc = pathRel.substr(pathRel.find_last_of('/') + 1);
    d->m_pathLoc = "/data/top/" + pathRel;
    d->m_pathRel = pathRel;
    d->m_id = id;
    d->m_pid = pid;
    d->m_pidRoot = "root-id";
    return d;
}

std::string line(const FileData& d)
{
    return d.m_nameLoc + "|" + d.m_pathLoc + "|" + d.m_pathRel + "|" + d.m_id + "|" + d.m_pid + "|" + d.m_pidRoot;
}

}  // namespace

using FdDirTest = FolderDbTest;

TEST_F(FdDirTest, AddWritesEveryColumnInOrder)
{
    // The nullptr in the list is skipped, so the two records become ids 1 and 2, each column in
    // its declared place.
    FdDir(&con).add({folder("sub", "d1", "root-id"), nullptr, folder("sub/deep", "d2", "d1")});
    EXPECT_EQ(rows("select id,nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot from folders order by id"),
              (Rows{"1|sub|/data/top/sub|sub|d1|root-id|root-id", "2|deep|/data/top/sub/deep|sub/deep|d2|d1|root-id"}));
}

TEST_F(FdDirTest, ReadAndEachGiveOneRecordPerRow)
{
    // A NULL name reads as empty.
    exec("insert into folders(nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot) values"
         "('sub','/data/top/sub','sub','d1','root-id','root-id'),"
         "(NULL,'/data/top/sub/deep','sub/deep','d2','d1','root-id')");
    const Rows expected{"sub|/data/top/sub|sub|d1|root-id|root-id", "|/data/top/sub/deep|sub/deep|d2|d1|root-id"};

    // read appends, so the record already in out stays first, ahead of the rows in id order.
    std::list<std::shared_ptr<FileData>> out{folder("kept", "d0", "root-id")};
    FdDir(&con).read(out);
    Rows read;
    for (const auto& d : out)
        read.push_back(line(*d));
    EXPECT_EQ(read, (Rows{"kept|/data/top/kept|kept|d0|root-id|root-id", expected[0], expected[1]}));

    Rows each;
    // each returns true when the table exists and passes one record per row, giving the same text
    // as read.
    EXPECT_TRUE(FdDir(&con).each([&each](FileData& d) { each.push_back(line(d)); }));
    EXPECT_EQ(each, expected);
}

TEST(FdDir, AFileWithoutTablesReadsNothing)
{
    TempDir dir;
    DbCon con;
    ASSERT_TRUE(con.open(dir.file("empty.db")));
    std::list<std::shared_ptr<FileData>> out;
    // With no folders table, read adds nothing, each returns false without calling back, and add
    // fails without throwing.
    FdDir(&con).read(out);
    EXPECT_TRUE(out.empty());
    int calls = 0;
    EXPECT_FALSE(FdDir(&con).each([&calls](FileData&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    FdDir(&con).add({folder("sub", "d1", "root-id")});  // refused, and nothing thrown
    con.close();
}
