// The folder walk into a real database: which entries become rows, their paths and parents,
// the totals, the file-type filter, the per-file limits and link cycles.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <json/reader.h>
#include <boost/filesystem.hpp>

#include "TempDir.h"
#include "biz/AppConfig.h"
#include "component/FolderSeler.h"
#include "component/ScanListing.h"
#include "component/TaskEvents.h"
#include "model/FolderData.h"

namespace fs = boost::filesystem;

namespace {

// Mirrors the columns read from the files table; md5Null records whether md5 was NULL, since md5
// itself only holds the text.
struct FileRow {
    std::string pid, pidRoot, nameLoc, pathLoc, pathSvr, pathRel, id, md5;
    long long lenLoc = 0, lenSvr = 0, complete = 0;
    bool md5Null = false;
};
struct FolderRow {
    std::string nameLoc, pathLoc, pathRel, id, pid, pidRoot;
};

// Rows are keyed by pathRel, so two rows with one pathRel would collapse into one entry.
std::map<std::string, FileRow> filesByRel(const std::string& db)
{
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement q(d, "select pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,complete from files");
    std::map<std::string, FileRow> out;
    while (q.executeStep()) {
        FileRow r;
        r.pid = q.getColumn(0).getString();
        r.pidRoot = q.getColumn(1).getString();
        r.nameLoc = q.getColumn(2).getString();
        r.pathLoc = q.getColumn(3).getString();
        r.pathSvr = q.getColumn(4).getString();
        r.pathRel = q.getColumn(5).getString();
        r.id = q.getColumn(6).getString();
        r.lenLoc = q.getColumn(7).getInt64();
        r.lenSvr = q.getColumn(8).getInt64();
        // Nullness is read on its own because the string read alone cannot tell NULL from "".
        r.md5Null = q.getColumn(9).isNull();
        r.md5 = q.getColumn(9).getString();
        r.complete = q.getColumn(10).getInt64();
        out[r.pathRel] = r;
    }
    return out;
}

// The folders table keeps its ids as f_id, f_pid and f_pidRoot; they land in id, pid and pidRoot.
std::map<std::string, FolderRow> foldersByRel(const std::string& db)
{
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement q(d, "select nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot from folders");
    std::map<std::string, FolderRow> out;
    while (q.executeStep()) {
        FolderRow r{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                    q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString()};
        out[r.pathRel] = r;
    }
    return out;
}

// Every value starts at -1 so a missing root row shows up; rows counts all root rows while only
// the first row's values are kept.
struct RootRow {
    std::string id;
    long long lenLoc = -1, lenSvr = -1, fileCount = -1, folderCount = -1, cmpCount = -1, blockSize = -1;
    int rows = 0;
};

RootRow rootOf(const std::string& db)
{
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement q(d, "select f_id,lenLoc,lenSvr,fileCount,folderCount,cmpCount,blockSize from root");
    RootRow r;
    while (q.executeStep()) {
        if (r.rows++ == 0) {
            r.id = q.getColumn(0).getString();
            r.lenLoc = q.getColumn(1).getInt64();
            r.lenSvr = q.getColumn(2).getInt64();
            r.fileCount = q.getColumn(3).getInt64();
            r.folderCount = q.getColumn(4).getInt64();
            r.cmpCount = q.getColumn(5).getInt64();
            r.blockSize = q.getColumn(6).getInt64();
        }
    }
    return r;
}

// scan builds a folder record with no config, fixes its block size at 65536, walks the path with
// the fixture's shared stop flag and keeps the walker's failure text for the test to check.
class ScanTest : public ::testing::Test {
protected:
    // Scans path with cfg; returns the folder record.
    std::shared_ptr<FolderData> scan(const std::string& path, const AppConfig& cfg, std::vector<uint16_t>* errors = nullptr)
    {
        auto fd = FolderData::build(nullptr, nullptr);
        fd->m_blockSize = 65536;
        FolderSeler seler;
        seler.m_cfg = &cfg;
        seler.m_fd = fd;
        seler.m_stoped = stop;
        // Error codes are collected only when the caller passed a vector; otherwise they are
        // dropped.
        seler.entError.connect([errors](uint16_t code) {
            if (errors)
                errors->push_back(code);
        });
        seler.sel(path);
        failure = seler.failure();
        return fd;
    }

    TempDir dir;
    // Shared with each walker, so a test can read afterwards whether the walk set it.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::string failure;
};

}  // namespace

// A "txt" filter over one tree shows which entries become rows: case is ignored in the extension,
// dot files and empty files are kept, links to files and folders are followed, and a dangling link
// and a loop back to the root add no row.
TEST_F(ScanTest, OneTreeShowsEveryRule)
{
    const std::string root = dir.file("photos");
    dir.write("photos/a.txt", "alpha");
    dir.write("photos/A2.TXT", "upper case extension");
    dir.write("photos/.hidden.txt", "dot");
    dir.write("photos/empty.txt", "");
    dir.write("photos/noext", "rejected: no extension");
    dir.write("photos/c.bin", "rejected: other extension");
    dir.write("photos/sub1/sub2/deep.txt", "two levels down");
    dir.write("photos/sub1/only.bin", "rejected, its folder still counts");
    fs::create_directories(dir.file("photos/emptydir"));
    dir.write("outside/out.txt", "reached through a link");
    fs::create_symlink(dir.file("photos/a.txt"), dir.file("photos/link.txt"));
    fs::create_symlink(dir.file("outside"), dir.file("photos/ext"));
    // A cycle: the link leads back to the selected folder.
    fs::create_symlink(root, dir.file("photos/sub1/loop"));
    fs::create_symlink(dir.file("nowhere"), dir.file("photos/dangling.txt"));

    AppConfig cfg;
    cfg.setFilter("txt");
    // The path is given with a trailing "/" to check that it is stripped.
    const auto fd = scan(root + "/", cfg);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(stop->load());

    // The trailing "/" is dropped before the database is named.
    EXPECT_EQ(fd->m_pathLoc, root);
    EXPECT_EQ(fd->m_pathCfg, fd->genCfgPath());
    // The database sits under TempDir::stateRoot() followed by the temporary folder's own path.
    EXPECT_EQ(fs::path(fd->m_pathCfg).parent_path().string(), TempDir::stateRoot() + dir.path());
    ASSERT_TRUE(fs::exists(fd->m_pathCfg));

    const auto files = filesByRel(fd->m_pathCfg);
    const auto folders = foldersByRel(fd->m_pathCfg);
    std::set<std::string> fileRels, folderRels;
    for (const auto& kv : files)
        fileRels.insert(kv.first);
    for (const auto& kv : folders)
        folderRels.insert(kv.first);
    // link.txt comes in through its file link, and ext/out.txt through the folder link to
    // "outside".
    EXPECT_EQ(fileRels, (std::set<std::string>{"a.txt", "A2.TXT", ".hidden.txt", "empty.txt", "link.txt",
                                               "sub1/sub2/deep.txt", "ext/out.txt"}));
    // sub1 counts as a folder although its only file is filtered out; the loop link adds no
    // folder.
    EXPECT_EQ(folderRels, (std::set<std::string>{"sub1", "sub1/sub2", "emptydir", "ext"}));

    long long total = 0;
    for (const auto& kv : files) {
        SCOPED_TRACE(kv.first);
        const FileRow& r = kv.second;
        EXPECT_EQ(r.pathSvr, r.pathRel);
        EXPECT_EQ(r.pidRoot, fd->m_id);
        EXPECT_EQ(r.pathLoc, root + "/" + r.pathRel);
        EXPECT_EQ(r.nameLoc, fs::path(r.pathRel).filename().string());
        EXPECT_EQ(r.lenLoc, static_cast<long long>(fs::file_size(r.pathLoc)));
        EXPECT_EQ(r.lenSvr, 0);
        EXPECT_EQ(r.complete, 0);
        EXPECT_FALSE(r.md5Null);
        EXPECT_EQ(r.md5, "");
        // Each file row carries a 32-character id.
        EXPECT_EQ(r.id.size(), 32u);
        total += r.lenLoc;
    }
    // A top-level file's parent is the folder record itself, a deeper file's parent is its folder
    // row, and a folder's parent follows the same rule.
    EXPECT_EQ(files.at("a.txt").pid, fd->m_id);
    EXPECT_EQ(files.at("sub1/sub2/deep.txt").pid, folders.at("sub1/sub2").id);
    EXPECT_EQ(files.at("ext/out.txt").pid, folders.at("ext").id);
    EXPECT_EQ(folders.at("sub1").pid, fd->m_id);
    EXPECT_EQ(folders.at("sub1/sub2").pid, folders.at("sub1").id);
    EXPECT_EQ(folders.at("sub1/sub2").pathLoc, root + "/sub1/sub2");
    EXPECT_EQ(folders.at("sub1/sub2").nameLoc, "sub2");
    for (const auto& kv : folders)
        EXPECT_EQ(kv.second.pidRoot, fd->m_id) << kv.first;

    // 7 file rows and 4 folder rows; the totals on the record and in the single root row must
    // agree with them.
    EXPECT_EQ(fd->m_fileCount, 7);
    EXPECT_EQ(fd->m_folderCount, 4);
    EXPECT_EQ(fd->m_lenLoc, total);
    const RootRow r = rootOf(fd->m_pathCfg);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.id, fd->m_id);
    EXPECT_EQ(r.lenLoc, total);
    EXPECT_EQ(r.fileCount, 7);
    EXPECT_EQ(r.folderCount, 4);
    EXPECT_EQ(r.blockSize, 65536);
    EXPECT_EQ(r.lenSvr, 0);
    EXPECT_EQ(r.cmpCount, 0);
}

TEST_F(ScanTest, EmptyFolderGivesOnlyTheRootRow)
{
    fs::create_directories(dir.file("empty"));
    const auto fd = scan(dir.file("empty"), AppConfig());
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(filesByRel(fd->m_pathCfg).empty());
    EXPECT_TRUE(foldersByRel(fd->m_pathCfg).empty());
    const RootRow r = rootOf(fd->m_pathCfg);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.lenLoc, 0);
    EXPECT_EQ(r.fileCount, 0);
    EXPECT_EQ(r.folderCount, 0);
}

// One folder record is walked twice by two walkers; the second walk must replace the first's rows,
// not add to them.
TEST_F(ScanTest, ScanningAgainStartsAFreshDatabase)
{
    dir.write("twice/a.txt", "a");
    dir.write("twice/sub/b.txt", "b");
    auto fd = FolderData::build(nullptr, nullptr);
    AppConfig cfg;
    for (int round = 0; round < 2; ++round) {
        FolderSeler seler;
        seler.m_cfg = &cfg;
        seler.m_fd = fd;
        seler.m_stoped = stop;
        seler.sel(dir.file("twice"));
    }
    EXPECT_EQ(filesByRel(fd->m_pathCfg).size(), 2u);
    EXPECT_EQ(foldersByRel(fd->m_pathCfg).size(), 1u);
    EXPECT_EQ(rootOf(fd->m_pathCfg).rows, 1);
    SQLite::Database d(fd->m_pathCfg, SQLite::OPEN_READONLY);
    // count(*) is checked as well because the pathRel map would hide duplicated rows.
    EXPECT_EQ(d.execAndGet("select count(*) from files").getInt(), 2);
}

TEST_F(ScanTest, LimitsStopTheWalkWithTheOffendingRowStored)
{
    // Each row sets one limit, leaves the other at 0, and names the error codes expected and how
    // many file rows must remain.
    struct Row {
        const char* name;
        int64_t sizeLimit;
        int32_t countLimit;
        std::vector<uint16_t> codes;
        size_t rows;
    };
    // Ten bytes is broken by the first 20-byte file, so one row is stored with code 9; a limit of
    // two files is broken by the third, so three rows are stored with code 10.
    const Row rows[] = {
        {"a file over the size limit", 10, 0, {9}, 1},
        {"more files than allowed", 0, 2, {10}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh tree per row, so the first row's database does not carry into the second.
        TempDir tree;
        // Files of 20 bytes each, so the first file already breaks a 10-byte limit.
        for (int i = 0; i < 5; ++i)
            tree.write("f/file" + std::to_string(i) + ".dat", std::string(20, 'x'));
        AppConfig cfg;
        cfg.setSizeLmtCustom(row.sizeLimit);
        cfg.m_childCount = row.countLimit;
        // The flag is cleared because the previous row's limit left it set.
        stop->store(false);
        std::vector<uint16_t> codes;
        const auto fd = scan(tree.file("f"), cfg, &codes);
        // Hitting a limit ends the walk through the stop flag and the error signal, not through
        // failure().
        EXPECT_TRUE(failure.empty()) << failure;
        EXPECT_TRUE(stop->load());
        EXPECT_EQ(codes, row.codes);
        EXPECT_EQ(filesByRel(fd->m_pathCfg).size(), row.rows);
        EXPECT_EQ(rootOf(fd->m_pathCfg).rows, 1);
    }
}

TEST_F(ScanTest, AStopLeavesWhatWasFoundCommitted)
{
    for (int i = 0; i < 30; ++i)
        dir.write("s/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "x");
    auto fd = FolderData::build(nullptr, nullptr);
    AppConfig cfg;
    FolderSeler seler;
    seler.m_cfg = &cfg;
    seler.m_fd = fd;
    seler.m_stoped = stop;
    int seen = 0;
    // The stop flag is raised from the fifth progress callback; the walk must end with exactly the
    // five file rows found so far stored and counted.
    seler.entProcess.connect([&](int32_t, int64_t) {
        if (++seen == 5)
            stop->store(true);
    });
    seler.sel(dir.file("s"));
    EXPECT_TRUE(seler.failure().empty());
    EXPECT_EQ(filesByRel(fd->m_pathCfg).size(), 5u);
    // At least one folder row, since which sub-folders are reached before the stop depends on
    // listing order.
    EXPECT_GE(foldersByRel(fd->m_pathCfg).size(), 1u);
    EXPECT_EQ(rootOf(fd->m_pathCfg).fileCount, 5);
}

// A folder is listed a buffer at a time, and its sub-folders are walked between two reads of
// it: a long sub-folder (listed first where folders keep their creation order) must not take
// the rest of its parent's listing with it.
TEST_F(ScanTest, FoldersLongerThanOneListingReadAreWalkedWhole)
{
    std::set<std::string> expected;
    const auto many = [&](const std::string& folder) {
        // 1200 files with long names fill more than one listing read; "%04d" gives names from
        // -0000.txt to -1199.txt.
        for (int i = 0; i < 1200; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/a-file-with-a-rather-long-name-%04d.txt", i);
            dir.write("s/" + folder + name, "x");
            expected.insert(folder + name);
        }
    };
    // big/long is created before big's own files, so it is listed early in big where creation
    // order is kept.
    many("big/long");
    many("big");
    // Five more sub-folders, each with one.txt and deeper/two.txt, add 10 files to the 2400.
    for (int i = 0; i < 5; ++i)
        for (const std::string& rel : {"big/sub" + std::to_string(i) + "/one.txt", "big/sub" + std::to_string(i) + "/deeper/two.txt"}) {
            dir.write("s/" + rel, "yy");
            expected.insert(rel);
        }
    const auto fd = scan(dir.file("s"), AppConfig());
    ASSERT_TRUE(failure.empty()) << failure;
    std::set<std::string> found;
    for (const auto& row : filesByRel(fd->m_pathCfg))
        found.insert(row.first);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(foldersByRel(fd->m_pathCfg).size(), 12u);  // big, big/long, five sub-folders and five deeper ones
}

TEST_F(ScanTest, AFolderThatIsGoneFailsWithoutThrowing)
{
    // A folder that does not exist must give a non-empty failure text and raise the stop flag.
    const auto fd = scan(dir.file("missing"), AppConfig());
    EXPECT_FALSE(failure.empty());
    EXPECT_TRUE(stop->load());
}

// The scan's final event is written while the walk goes; it must be the text the folder's
// database gives afterwards, byte for byte, whatever the names hold and with tokens on.
TEST_F(ScanTest, TheWalksListingIsTheDatabasesTextByteForByte)
{
    const std::string root = dir.file("odd");
    const std::vector<std::string> names = {
        "plain.txt", "quote\"and\\back.txt", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87.txt", "emoji \xf0\x9f\x98\x80.txt",
        "ctl\x01\x1f\x7f.txt", "bad utf8 \xff\xfe.txt", "noext", ".hidden", "a.b.c", "song.mp3", "empty.bin",
        "sub/deeper/x.txt", "sub/quote\"dir/y.txt"};
    for (size_t i = 0; i < names.size(); ++i)
        dir.write("odd/" + names[i], names[i] == "empty.bin" ? std::string() : std::string(i * 1000 + 1, 'x'));
    fs::create_directories(dir.file("odd/emptydir"));

    auto cfg = std::make_shared<AppConfig>();
    // Tokens are switched on with a key so each listed file carries a token, which the comparison
    // must match too.
    cfg->security.token = true;
    cfg->m_key = "0123456789abcdef";
    auto fd = FolderData::build(cfg, nullptr);
    fd->m_blockSize = 65536;
    // The listing is fed as the walk emits each file and folder, and uses the same config and
    // block size as the record.
    ScanListing listing(cfg, fd->m_blockSize);
    FolderSeler seler;
    seler.m_cfg = cfg.get();
    seler.m_fd = fd;
    seler.m_stoped = stop;
    seler.entFile2.connect([&listing](const std::shared_ptr<FileData>& f) { listing.addFile(*f); });
    seler.entFolder.connect([&listing](const std::shared_ptr<FileData>& d) { listing.addFolder(*d); });
    seler.sel(root);
    ASSERT_TRUE(seler.failure().empty()) << seler.failure();

    Json::Value extra(Json::objectValue);
    extra["name"] = "scan_complete";
    const std::string walked = listing.text(*fd, extra);
    const std::string stored = fd->toJsonText(extra);
    EXPECT_EQ(walked, stored);
    // What the comparison covers: every file, a token on each, the sub-folders.
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(stored, v));
    // No filter is set, so every one of the 13 names is listed; the four folders are sub,
    // sub/deeper, sub/quote"dir and emptydir.
    EXPECT_EQ(v["files"].size(), names.size());
    EXPECT_EQ(v["files"][0]["token"].asString().size(), 44u);
    EXPECT_EQ(v["folders"].size(), 4u);
}

// With nothing in the folder the listing is never fed, and its text must still equal the record's.
TEST_F(ScanTest, AnEmptyFoldersListingIsTheDatabasesTextToo)
{
    fs::create_directories(dir.file("none"));
    const auto cfg = std::make_shared<const AppConfig>();
    auto fd = FolderData::build(cfg, nullptr);
    ScanListing listing(cfg, fd->m_blockSize);
    FolderSeler seler;
    seler.m_cfg = cfg.get();
    seler.m_fd = fd;
    seler.m_stoped = stop;
    seler.sel(dir.file("none"));
    const Json::Value extra(Json::objectValue);
    EXPECT_EQ(listing.text(*fd, extra), fd->toJsonText(extra));
}

// The hash phase's final event is written around the list of files its threads described, in
// the list's own text: it must be the event the folder's form gives with the same list, byte for
// byte, with or without files and with sub-folders after the list.
TEST_F(ScanTest, TheHashEventAroundItsListIsTheFormsEventByteForByte)
{
    for (const char* name : {"a/one.txt", "a/b/two \"q\".txt", "c/caf\xc3\xa9.txt"})
        dir.write(std::string("tree/") + name, "x");
    fs::create_directories(dir.file("tree/emptydir"));
    fs::create_directories(dir.file("bare"));
    const struct Row {
        const char* name;
        const char* folder;
        std::string list;  // the "files" list as the hash threads joined it; empty: no file
    } rows[] = {
        {"files and sub-folders", "tree", R"([{"id":"1","md5":"a"},{"id":"2","md5":"\u00e9"}])"},
        {"one file", "tree", R"([{"id":"1"}])"},
        {"no file", "tree", ""},
        {"an empty folder", "bare", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto cfg = std::make_shared<const AppConfig>();
        auto fd = FolderData::build(cfg, nullptr);
        FolderSeler seler;
        seler.m_cfg = cfg.get();
        seler.m_fd = fd;
        seler.m_stoped = stop;
        seler.sel(dir.file(row.folder));
        ASSERT_TRUE(seler.failure().empty()) << seler.failure();

        // The form's event text is built with row.list appended as the files text, empty for the
        // "no file" rows.
        const std::string form = fd->toJsonTextWith(Json::Value(Json::objectValue), [&row](std::string& out) {
            out += row.list;
        });
        // The prefix and suffix placed around the list for this folder's id.
        const auto around = TaskEvents::folderMd5CompleteAround(fd->m_id);
        std::string list = row.list;
        list.reserve(list.size() + 100000);  // as the hash phase keeps room for the rest
        // The moved list with spare capacity and the plain copy without it must each give exactly
        // folderMd5Complete over the form.
        EXPECT_EQ(fd->toJsonTextAroundFiles(std::move(list), around.first, around.second),
                  TaskEvents::folderMd5Complete(fd->m_id, form));
        // And without room to spare.
        EXPECT_EQ(fd->toJsonTextAroundFiles(row.list, around.first, around.second),
                  TaskEvents::folderMd5Complete(fd->m_id, form));
    }
}
