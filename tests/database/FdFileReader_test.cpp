// Reading files rows: every row one at a time, and the unfinished ones in pages of ten by id.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "FolderDbTest.h"
#include "database/FdFileReader.h"
#include "model/FileData.h"

namespace {

std::vector<int32_t> idsOf(const std::list<std::shared_ptr<FileData>>& files)
{
    std::vector<int32_t> ids;
    for (const auto& f : files)
        ids.push_back(f->m_sqlID);
    return ids;
}

// Inclusive at both ends: range(21, 25) gives the five ids 21 to 25.
std::vector<int32_t> range(int32_t from, int32_t to)
{
    std::vector<int32_t> ids;
    for (int32_t id = from; id <= to; ++id)
        ids.push_back(id);
    return ids;
}

}  // namespace

class FdFileReaderTest : public FolderDbTest {
protected:
    // A reader set up as the upload phase sets it.
    void SetUp() override
    {
        FolderDbTest::SetUp();
        // Set up as a pager: max_id -1 starts before the first id, and m_mt points at a mutex that
        // must be free again after each page.
        pager.con = &con;
        pager.max_id = -1;
        pager.m_mt = &pageLock;
    }

    // Collects ids with next() until it returns null, then checks that next() stays null and that
    // close can be called twice.
    std::vector<int32_t> allByNext()
    {
        FdFileReader reader(&con);
        std::vector<int32_t> ids;
        while (const auto f = reader.next())
            ids.push_back(f->m_sqlID);
        EXPECT_EQ(reader.next(), nullptr) << "a reader at its end stays there";
        reader.close();
        reader.close();
        return ids;
    }

    std::mutex pageLock;
    FdFileReader pager;
};

TEST_F(FdFileReaderTest, PagesOfTenUntilAnEmptyPage)
{
    for (int i = 1; i <= 25; ++i)
        addFile("f" + std::to_string(i), "file" + std::to_string(i) + ".txt", i);

    const struct Row {
        const char* name;
        std::vector<int32_t> ids;
        int32_t maxIdAfter;
    } pages[] = {
        {"first", range(1, 10), 10},
        {"second", range(11, 20), 20},
        {"last, short", range(21, 25), 25},
        {"past the end", {}, 25},
    };
    // Each page holds at most ten rows with ids above max_id, and max_id becomes the page's last
    // id: 10, 20, then 25. It stays 25 when the page past the end comes back empty.
    for (const Row& page : pages) {
        SCOPED_TRACE(page.name);
        std::list<std::shared_ptr<FileData>> out;
        pager.nextRecordset(out);
        EXPECT_EQ(idsOf(out), page.ids);
        EXPECT_EQ(pager.max_id, page.maxIdAfter);
        EXPECT_TRUE(pageLock.try_lock()) << "the page left its owner's lock held";
        pageLock.unlock();
    }
}

TEST_F(FdFileReaderTest, CompleteRowsAreLeftOutOfPagesButReadOneAtATime)
{
    for (int i = 1; i <= 4; ++i)
        addFile("f" + std::to_string(i), "file" + std::to_string(i) + ".txt", i);
    exec("update files set complete=1 where id in (2,3)");
    // Rows listed in filesComplete are the only ones the one-at-a-time reader leaves out.
    exec("insert into filesComplete(id) values(4)");

    // Paging skips rows whose complete column is 1, giving ids 1 and 4. next() skips only the ids
    // in filesComplete, giving 1, 2 and 3, so each reader ignores the other's marker.
    std::list<std::shared_ptr<FileData>> out;
    pager.nextRecordset(out);
    EXPECT_EQ(idsOf(out), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(allByNext(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(FdFileReaderTest, ColumnsMapOntoTheRecord)
{
    exec("insert into files(id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,fields) values"
         "(7,'sub-id','root-id','b.txt','/data/top/sub/b.txt','svr/sub/b.txt','sub/b.txt','f7',5000000000,"
         "4194304,'0cc175b9c0f1b6a831c399e269772661','{\"k\":\"v\",\"n\":\"1\"}')");
    // NULL text reads as empty; NULL fields leave the record's fields alone.
    exec("insert into files(id,f_id,pathRel) values(8,'f8','c.txt')");

    // Both readers read the same two rows; only the paged one parses fields from JSON text into a
    // string map, while next() leaves fields empty.
    std::list<std::shared_ptr<FileData>> paged;
    pager.nextRecordset(paged);
    ASSERT_EQ(paged.size(), 2u);
    FdFileReader reader(&con);
    const std::shared_ptr<FileData> byNext[] = {reader.next(), reader.next()};
    ASSERT_TRUE(byNext[0] && byNext[1]);

    const struct Row {
        const char* name;
        std::shared_ptr<FileData> f;
        std::map<std::string, std::string> fields;
    } cases[] = {
        {"page, full row", paged.front(), {{"k", "v"}, {"n", "1"}}},
        {"next, full row (no fields)", byNext[0], {}},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        const FileData& f = *row.f;
        EXPECT_EQ(f.m_sqlID, 7);
        EXPECT_EQ(f.m_pid, "sub-id");
        EXPECT_EQ(f.m_pidRoot, "root-id");
        EXPECT_EQ(f.m_nameLoc, "b.txt");
        EXPECT_EQ(f.m_pathLoc, "/data/top/sub/b.txt");
        EXPECT_EQ(f.m_pathSvr, "svr/sub/b.txt");
        EXPECT_EQ(f.m_pathRel, "sub/b.txt");
        EXPECT_EQ(f.m_id, "f7");
        // 5000000000 is above 2^32, so both readers must read the column as a 64-bit value.
        EXPECT_EQ(f.m_lenLoc, 5000000000LL);
        EXPECT_EQ(f.m_lenSvr.load(), 4194304);
        EXPECT_EQ(f.m_md5, "0cc175b9c0f1b6a831c399e269772661");
        EXPECT_EQ(f.m_fields, row.fields);
    }
    // Row 8 sets only id, f_id and pathRel; for the other columns both readers give empty text,
    // lenSvr 0 and empty fields.
    for (const auto& f : {paged.back(), byNext[1]}) {
        EXPECT_EQ(f->m_sqlID, 8);
        EXPECT_EQ(f->m_id, "f8");
        EXPECT_EQ(f->m_pid, "");
        EXPECT_EQ(f->m_md5, "");
        EXPECT_EQ(f->m_lenSvr.load(), 0);
        EXPECT_TRUE(f->m_fields.empty());
    }
    reader.close();
}

TEST(FdFileReader, AFileWithoutTablesYieldsNoRows)
{
    TempDir dir;
    DbCon con;
    ASSERT_TRUE(con.open(dir.file("empty.db")));

    FdFileReader reader(&con);
    // With no files table, next() returns null and marks the reader as ended through m_end.
    EXPECT_EQ(reader.next(), nullptr);
    EXPECT_TRUE(reader.m_end);

    FdFileReader pager;
    pager.con = &con;
    pager.max_id = 3;
    std::list<std::shared_ptr<FileData>> out{std::make_shared<FileData>()};
    // The failing page appends nothing, keeps the record already in out, and leaves max_id at 3.
    pager.nextRecordset(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(pager.max_id, 3);
    reader.close();
    con.close();
}

TEST(FdFileReader, OnlyPathsBelowTheFolderAreInside)
{
    const struct Row {
        const char* folder;
        const char* path;
        bool inside;
    } rows[] = {
        {"/home/u/photos", "/home/u/photos/a.jpg", true},
        {"/home/u/photos/", "/home/u/photos/sub/a.jpg", true},
        {"/home/u/photos", "/home/u/photos/./sub/../a.jpg", true},
        {"/home/u/photos", "/home/u/photos/../other/a.jpg", false},
        {"/home/u/photos", "/home/u/photos/sub/../../x", false},
        {"/home/u/photos", "/home/u/photos2/a.jpg", false},
        {"/home/u/photos", "/etc/shadow", false},
        {"/home/u/photos", "/home/u/photos", false},
        {"/home/u/photos", "relative/a.jpg", false},
        {"", "/a", false},
        // Plainly written paths are compared as text; anything else is normalised first.
        {"/home/u/photos", "/home/u/photos/..", false},
        {"/home/u/photos", "/home/u/photos/sub/..", false},
        {"/home/u/photos", "/home/u/photos//a.jpg", true},
        {"/home/u/photos", "/home/u/photos/.hidden/..x/...", true},
        {"/home/u/./photos", "/home/u/photos/a.jpg", true},
        {"/home/u/photos/..", "/home/u/photos2/a.jpg", true},
        {"/home/u/photos/..", "/etc/a.jpg", false},
        {"photos", "photos/a.jpg", true},
        {"photos", "/photos/a.jpg", false},
        {"/", "/a", true},
    };
    // The rows show the rule. The path must lie strictly below the folder, component by component,
    // so '/home/u/photos2/a.jpg' is outside '/home/u/photos', and the folder is not inside itself.
    // '.' and '..' are resolved in either argument, so a folder of '/home/u/photos/..' stands for
    // '/home/u', and a path that climbs out is outside. An empty folder holds nothing, and a
    // relative folder matches only relative paths.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.folder) + " | " + r.path);
        EXPECT_EQ(FdFileReader::inside(r.folder, r.path), r.inside);
    }
}
