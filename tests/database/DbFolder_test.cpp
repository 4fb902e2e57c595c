// Folder-level operations: totals read back, the root row, server paths and fields from the
// page, and the upload phase's saves, including the locks they meet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <json/value.h>
#include <sqlite3.h>

#include "FolderDbTest.h"
#include "HotJournal.h"
#include "component/JsonTool.h"
#include "database/DbDamaged.h"
#include "database/DbFolder.h"
#include "model/FolderData.h"

namespace {

// A record whose own totals differ from anything the database holds.
std::shared_ptr<FolderData> record(const std::string& pathCfg)
{
    // Each total gets its own value so that totals() shows which fields a read overwrote; the
    // damaged and missing-file cases expect all six back as 7|3|4|99|55|66, so read must assign
    // nothing before it throws or returns.
    auto fd = std::make_shared<FolderData>();
    fd->m_pathCfg = pathCfg;
    fd->m_lenLoc = 7;
    fd->m_fileCount = 3;
    fd->m_folderCount = 4;
    fd->m_blockSize = 99;
    fd->m_lenSvr = 55;
    fd->m_cmpCount = 66;
    return fd;
}

// Joins the six totals with '|' in the same order as the cases' totals column, reading lenSvr and
// cmpCount with load().
std::string totals(const FolderData& fd)
{
    return std::to_string(fd.m_lenLoc) + "|" + std::to_string(fd.m_fileCount) + "|" + std::to_string(fd.m_folderCount) +
           "|" + std::to_string(fd.m_blockSize) + "|" + std::to_string(fd.m_lenSvr.load()) + "|" +
           std::to_string(fd.m_cmpCount.load());
}

Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

}  // namespace

// Starts from three files rows, f1 to f3 with lenLoc 10, 20 and 30 at ids 1 to 3, as the
// completion test's expected rows show.
class DbFolderTest : public FolderDbTest {
protected:
    void SetUp() override
    {
        FolderDbTest::SetUp();
        addFile("f1", "a.txt", 10);
        addFile("f2", "sub/b.txt", 20);
        addFile("f3", "sub/c.txt", 30);
        // cmpFiles and process are called on this instance and write through m_con, so it is bound
        // to the fixture's connection; read, insert and the update calls are static and take a
        // record or connection instead.
        folder.m_con = &con;
    }

    DbFolder folder;
};

// lenLoc, fileCount, folderCount and blockSize come from a root row, while lenSvr and cmpCount
// come from the files rows. In the last case lenSvr is 5+3+7+2=17, with f3's NULL adding nothing,
// and cmpCount is 2 from f1 and f3; f4's NULL and f5's 2 do not count. With two root rows the
// first one's values are expected, and its lenSvr of 4000000000 comes from files.
TEST(DbFolderRead, TotalsComeFromTheRootRowAndTheFilesRows)
{
    const struct Row {
        const char* name;
        std::vector<std::string> sql;
        const char* totals;  // lenLoc|fileCount|folderCount|blockSize|lenSvr|cmpCount
        bool damaged;        // no root row: every scan writes one, so the file is not ours as it stands
    } cases[] = {
        {"empty tables are a damaged database", {}, "7|3|4|99|55|66", true},
        {"files without root are a damaged database",
         {"insert into files(f_id,lenLoc,lenSvr,complete) values('f1',5,5,1),('f2',9,3,0),('f3',4,NULL,1)"},
         "7|3|4|99|55|66", true},
        {"first root row",
         {"insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('root-id',5000000000,2,1,2097152)",
          "insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('other',1,1,1,1)",
          "insert into files(f_id,lenLoc,lenSvr,complete) values('f1',5000000000,4000000000,0)"},
         "5000000000|2|1|2097152|4000000000|0", false},
        {"root without files",
         {"insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('root-id',0,0,0,1048576)"},
         "0|0|0|1048576|0|0", false},
        // Only complete=1 counts as done; a missing lenSvr adds nothing to the sum.
        {"files in every state",
         {"insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('root-id',30,5,0,1048576)",
          "insert into files(f_id,lenLoc,lenSvr,complete) values('f1',5,5,1),('f2',9,3,0),('f3',4,NULL,1),"
          "('f4',7,7,NULL),('f5',5,2,2)"},
         "30|5|0|1048576|17|2", false},
    };
    // Each case gets its own directory and a fresh schema, and its rows go in through a separate
    // connection after DbCon is closed, so read sees only what the case inserted.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("top.db");
        {
            DbCon con;
            ASSERT_TRUE(con.open(path));
            DbMaker(&con).create();
            con.close();
            // OPEN_READWRITE without OPEN_CREATE relies on the file DbCon just made; the block's
            // end closes this connection before read opens the file itself.
            SQLite::Database db(path, SQLite::OPEN_READWRITE);
            for (const std::string& sql : row.sql)
                db.exec(sql);
        }
        const auto fd = record(path);
        // When read throws, the totals check below still expects the sentinels, so nothing may be
        // copied before the throw.
        if (row.damaged)
            EXPECT_THROW(DbFolder::read(*fd), DbDamaged);
        else
            DbFolder::read(*fd);
        EXPECT_EQ(totals(*fd), row.totals);
    }
}

TEST(DbFolderRead, AMissingFileChangesNothingAndAFileWithoutTablesThrows)
{
    TempDir dir;
    const auto missing = record(dir.file("missing.db"));
    // A path with no file is not an error: read returns, keeps the sentinels and, as checked
    // below, does not create the file.
    DbFolder::read(*missing);
    EXPECT_EQ(totals(*missing), "7|3|4|99|55|66");
    EXPECT_FALSE(boost::filesystem::exists(missing->m_pathCfg)) << "reading created the database";

    // DbCon::open creates an empty file without tables, and read on it must throw; any
    // std::exception will do, not only DbDamaged.
    DbCon con;
    ASSERT_TRUE(con.open(dir.file("empty.db")));
    con.close();
    const auto empty = record(dir.file("empty.db"));
    EXPECT_THROW(DbFolder::read(*empty), std::exception);
}

TEST_F(DbFolderTest, InsertWritesTheRootRow)
{
    FolderData fd;
    fd.m_id = "root-id";
    fd.m_lenLoc = 5000000000LL;
    fd.m_fileCount = 25;
    fd.m_folderCount = 3;
    fd.m_blockSize = 1048576;
    // fd's lenSvr and cmpCount keep their defaults and read back as 0; lenLoc 5000000000 is above
    // 2^32, so the column must keep the full 64-bit value.
    DbFolder::insert(con, fd);
    EXPECT_EQ(rows("select f_id,lenLoc,lenSvr,fileCount,folderCount,cmpCount,blockSize from root"),
              Rows{"root-id|5000000000|0|25|3|0|1048576"});
}

TEST_F(DbFolderTest, ServerPathPrefixesEveryRow)
{
    const struct Row {
        const char* pathSvr;
        Rows stored;
    } cases[] = {
        {"a\\b", {"a/b/a.txt", "a/b/sub/b.txt", "a/b/sub/c.txt"}},
        {"a/b/", {"a/b//a.txt", "a/b//sub/b.txt", "a/b//sub/c.txt"}},
        {"", {"/a.txt", "/sub/b.txt", "/sub/c.txt"}},
    };
    // Each stored value is m_pathSvr, with the backslash of 'a\b' turned into '/', then '/', then
    // pathRel. 'a/b/' keeps its own slash and gives 'a/b//a.txt', and an empty path still gives
    // the leading '/'. Every case rewrites all three rows, so no result carries into the next
    // case.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.pathSvr);
        const auto fd = record(path);
        fd->m_pathSvr = row.pathSvr;
        std::string error;
        EXPECT_TRUE(DbFolder::updatePathSvr(*fd, error)) << error;
        EXPECT_EQ(rows("select pathSvr from files order by id"), row.stored);
    }
}

TEST_F(DbFolderTest, FieldsFromThePageFirstElementOfAnIdWins)
{
    const Json::Value cmd = parse(R"({"files":[
        {"id":"f1","fields":{"k":"first","n":1}},
        {"id":"f1","fields":{"k":"second"}},
        {"id":"f2"},
        "not an element",
        {"id":"unknown","fields":{"k":"x"}}
    ]})");
    std::string error;
    // The expected rows show the page rules. f1 takes the first element's fields and the second f1
    // element is ignored. f2 has no fields member and gets the text for null. The string element
    // and the unknown id change nothing and do not make the call fail. f3 is absent from the page
    // and stays NULL.
    EXPECT_TRUE(DbFolder::updateChildsField(*record(path), cmd, error)) << error;
    // The compact writer's text, trailing line feed included; setFields reads it back as written.
    EXPECT_EQ(rows("select f_id,fields from files order by id"),
              (Rows{"f1|{\"k\":\"first\",\"n\":1}\n", "f2|null\n", "f3|NULL"}));
}

TEST_F(DbFolderTest, PageUpdatesFailWithAReasonOnAMissingOrLockedFile)
{
    const Json::Value cmd = parse(R"({"files":[{"id":"f1","fields":{"k":"v"}}]})");
    const struct Row {
        const char* name;
        std::function<bool(const FolderData&, std::string&)> update;
    } cases[] = {
        {"server path", [](const FolderData& fd, std::string& error) { return DbFolder::updatePathSvr(fd, error); }},
        {"fields",
         [&cmd](const FolderData& fd, std::string& error) { return DbFolder::updateChildsField(fd, cmd, error); }},
    };
    // Taken once before both cases, so each case can check that neither failure wrote to the
    // fixture's database.
    const Rows before = rows("select pathSvr,fields from files order by id");
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        std::string error;
        // On a path with no file, both updates return false with a reason and, unlike DbCon::open,
        // do not create the file.
        const auto missing = record(dir.file("missing.db"));
        missing->m_pathSvr = "svr";
        EXPECT_FALSE(row.update(*missing, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(boost::filesystem::exists(missing->m_pathCfg)) << "the update created the database";

        const auto locked = record(path);
        locked->m_pathSvr = "svr";
        // A second connection holding an exclusive transaction makes the update fail, and the
        // reason must contain 'locked'.
        SQLite::Database writer(path, SQLite::OPEN_READWRITE);
        writer.exec("begin exclusive;");
        error.clear();
        EXPECT_FALSE(row.update(*locked, error));
        EXPECT_NE(error.find("locked"), std::string::npos) << error;
        // The lock is released before the rows are compared, because that read goes through
        // another connection.
        writer.exec("rollback;");
        EXPECT_EQ(rows("select pathSvr,fields from files order by id"), before);
    }
}

TEST_F(DbFolderTest, CompletionsSetLenSvrToLenLocForTheGivenRowsOnly)
{
    const struct Row {
        const char* name;
        std::vector<int32_t> ids;
        Rows stored;  // id|lenSvr|complete
    } steps[] = {
        {"nothing completed: an empty transaction", {}, {"1|0|0", "2|0|0", "3|0|0"}},
        {"two completed", {1, 3}, {"1|10|1", "2|0|0", "3|30|1"}},
    };
    // The steps share one database and run in order. An empty id list must still leave no open
    // transaction. Then ids 1 and 3 get lenSvr equal to their lenLoc, 10 and 30, and complete=1,
    // while id 2 stays 0|0.
    for (const Row& step : steps) {
        SCOPED_TRACE(step.name);
        folder.cmpFiles(step.ids);
        // sqlite3_get_autocommit is nonzero only while no transaction is open on the handle, so
        // this shows cmpFiles ended the one it began.
        EXPECT_NE(sqlite3_get_autocommit(con.db), 0) << "the batch left its transaction open";
        EXPECT_EQ(rows("select id,lenSvr,complete from files order by id"), step.stored);
    }
}

TEST_F(DbFolderTest, ProgressSavesLenSvrAndFieldsOfRunningFiles)
{
    // Each entry is an id, a lenSvr and a fields text. Id 2 stores its text as given. Id 3 stores
    // 5000000000 and an empty string rather than NULL. complete stays 0 for both, and id 1 is not
    // listed and stays untouched.
    folder.process({{2, 4194304, "{\"k\":\"v\"}\n"}, {3, 5000000000LL, ""}});
    EXPECT_NE(sqlite3_get_autocommit(con.db), 0);
    EXPECT_EQ(rows("select id,lenSvr,complete,fields from files order by id"),
              (Rows{"1|0|0|NULL", "2|4194304|0|{\"k\":\"v\"}\n", "3|5000000000|0|"}));
}

TEST_F(DbFolderTest, ASaveThatMeetsAWriterLeavesTheRowsAndEndsItsTransaction)
{
    const struct Row {
        const char* name;
        std::function<void()> save;
    } cases[] = {
        {"completions", [this] { folder.cmpFiles({1, 2}); }},
        {"progress", [this] { folder.process({{1, 5, "{}\n"}}); }},
    };
    const Rows before = rows("select id,lenSvr,complete,fields from files order by id");
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case opens a writer holding an exclusive lock; the save must return without
        // throwing, leave no transaction open on con and change no row.
        SQLite::Database writer(path, SQLite::OPEN_READWRITE);
        writer.exec("begin exclusive;");
        row.save();  // no busy timeout: fails at once, and nothing is thrown
        writer.exec("rollback;");
        EXPECT_NE(sqlite3_get_autocommit(con.db), 0);
        EXPECT_EQ(rows("select id,lenSvr,complete,fields from files order by id"), before);
    }
}

TEST_F(DbFolderTest, CompletionsWhoseCommitMeetsAReaderAreCommittedByTheNextSave)
{
    {
        SQLite::Database reader(path, SQLite::OPEN_READONLY);
        SQLite::Statement open(reader, "select id from files");
        ASSERT_TRUE(open.executeStep());  // holds its read lock until reset
        // The reader's shared lock refuses the commit; cmpFiles then keeps the transaction open
        // rather than rolling it back.
        folder.cmpFiles({1});
        EXPECT_EQ(sqlite3_get_autocommit(con.db), 0) << "a refused commit is kept for the next one";
    }
    // The reader is closed by now, so this commit also carries id 1 from the refused one, as the
    // expected rows show.
    folder.cmpFiles({2});
    EXPECT_NE(sqlite3_get_autocommit(con.db), 0);
    EXPECT_EQ(rows("select id,complete from files order by id"), (Rows{"1|1", "2|1", "3|0"}));
}

// An agent killed while it wrote leaves a hot journal: the next read rolls it back instead of
// failing on it for good.
TEST_F(DbFolderTest, AHotJournalOfAKilledWriterIsRolledBackOnTheNextRead)
{
    DbFolder::insert(con, *record(path));
    con.close();
    ASSERT_TRUE(leaveHotJournal(path));
    const auto fd = record(path);
    // read must deal with the journal rather than throw; the fixture's files rows all have lenSvr
    // 0, so any other sum means the interrupted write was kept.
    ASSERT_NO_THROW(DbFolder::read(*fd));
    EXPECT_EQ(fd->m_lenSvr.load(), 0) << "the killed writer's change survived";
    EXPECT_FALSE(boost::filesystem::exists(path + "-journal"));
    std::string error;
    EXPECT_TRUE(DbFolder::updatePathSvr(*fd, error)) << error;
}
