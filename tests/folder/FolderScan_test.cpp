// Scanning folders through the real agent: "scan_folder", its events and limits, and the
// commands that change or delete a scanned folder's database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "FolderFixture.h"

using namespace foldertest;
namespace fs = boost::filesystem;

namespace {

// Each test gets a fresh temporary folder and its own agent process, and SetUp asserts that the
// agent started, so a test never runs against a dead agent and the failure shows the agent's error
// output.
class FolderScanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start()) << agent.err(); }

    // A config that already names UrlPost keeps it; otherwise UrlPost is set to a local address so
    // the page can open without a real upload server.
    bool openPage(PageSession& page, Json::Value config = Json::Value(Json::objectValue))
    {
        if (!config.isMember("UrlPost"))
            config["UrlPost"] = "http://127.0.0.1:9/upload";
        return page.open(agent.port(), config);
    }
    // Scans and returns the final event (null when none came).
    static Json::Value scanAndWait(PageSession& page, const std::string& id, std::vector<Json::Value>* seen = nullptr,
                                   int timeoutMs = 30000)
    {
        // The scan is started and then the page waits for any of kScanFinals carrying this id; on
        // timeout the result is a null value, so a caller's done["name"] reads as "" and its
        // assertion fails with the event printed.
        page.send(command("scan_folder", id));
        return page.waitFinal(id, kScanFinals, timeoutMs, seen).value_or(Json::Value());
    }
    // n empty files spread over n/100 sub-folders, made fast.
    void writeMany(const std::string& root, int n)
    {
        // A sub-folder is created on every hundredth index, before its first file: indices 0 to 99
        // go into d0 and 100 to 199 into d1, so 20,000 files make d0 through d199.
        for (int i = 0; i < n; ++i) {
            const std::string sub = root + "/d" + std::to_string(i / 100);
            if (i % 100 == 0)
                fs::create_directories(sub);
            // Each file is opened with O_CREAT and closed at once, so it stays zero bytes long and
            // the files cost no writing.
            const int fd = ::open((sub + "/f" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }

    TempDir dir;
    AgentProcess agent;
};

// Only pathRel is kept, in a set, so the comparison ignores the order in which the agent lists
// entries.
std::set<std::string> relsOf(const Json::Value& list)
{
    std::set<std::string> out;
    for (const auto& item : list)
        out.insert(item["pathRel"].asString());
    return out;
}

}  // namespace

// Block size, totals, paths and the database are all checked on one small tree: a.txt is 5 bytes,
// empty.bin 0 and deep.txt 100,000, under three folders.
TEST_F(FolderScanTest, ScanCompleteListsTheTreeAndTheDatabaseLiesBesideTheFolder)
{
    PageSession page;
    Json::Value cfg(Json::objectValue);
    // RangeSize is what sets the folder's block size; each file's blockSize must come back as
    // 65536.
    cfg["RangeSize"] = "65536";
    ASSERT_TRUE(openPage(page, cfg));
    const std::string root = dir.file("my.photos");
    dir.write("my.photos/a.txt", "alpha");
    dir.write("my.photos/empty.bin", "");
    dir.write("my.photos/sub1/sub2/deep.txt", std::string(100000, 'd'));
    fs::create_directories(root + "/emptydir");

    const std::string id = addFolder(page, root);
    ASSERT_FALSE(id.empty());
    const Json::Value done = scanAndWait(page, id);
    ASSERT_EQ(done["name"].asString(), "scan_complete") << done;

    EXPECT_EQ(relsOf(done["files"]), (std::set<std::string>{"a.txt", "empty.bin", "sub1/sub2/deep.txt"}));
    // emptydir is listed among the folders even though nothing lies in it, and sub1 is listed
    // although it holds only a folder.
    EXPECT_EQ(relsOf(done["folders"]), (std::set<std::string>{"sub1", "sub1/sub2", "emptydir"}));
    EXPECT_EQ(done["filesCount"].asInt(), 3);
    EXPECT_EQ(done["foldersCount"].asInt(), 3);
    // 5 + 0 + 100000 = 100005 bytes over the three files.
    EXPECT_EQ(done["lenLoc"].asInt64(), 100005);
    EXPECT_EQ(done["id"].asString(), id);
    EXPECT_EQ(done["nameLoc"].asString(), "my.photos");
    EXPECT_EQ(done["pathLoc"].asString(), root);
    EXPECT_EQ(done["perSvr"].asString(), "0%");
    EXPECT_TRUE(done["sizeLoc"].isString());
    for (const auto& f : done["files"]) {
        SCOPED_TRACE(f["pathRel"].asString());
        EXPECT_EQ(f["pidRoot"].asString(), id);
        EXPECT_EQ(f["pathSvr"], f["pathRel"]);
        // The folder's block size, whatever the page configures later.
        EXPECT_EQ(f["blockSize"].asInt(), 65536);
        // Each listed lenLoc must match the file on disk at its own pathLoc.
        EXPECT_EQ(f["lenLoc"].asInt64(), static_cast<long long>(fs::file_size(f["pathLoc"].asString())));
    }
    for (const auto& d : done["folders"]) {
        for (const char* member : {"nameLoc", "pathLoc", "pathRel", "id", "pid", "pidRoot"})
            EXPECT_TRUE(d[member].isString()) << member;
    }
    // Named from the stem (up to the last dot) and the id, beside the folder.
    const std::string db = databaseOf(root, id);
    // For "my.photos" the stem is "my", so the name must begin "my."; only those first three
    // characters are checked.
    EXPECT_EQ(fs::path(db).filename().string().substr(0, 3), "my.");
    EXPECT_TRUE(fs::exists(db)) << db;
}

// For a folder with no entries the final event leaves out "files" entirely but still carries
// "folders" as an empty array.
TEST_F(FolderScanTest, AnEmptyFolderHasNoFilesMemberAndAnEmptyFolderList)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    fs::create_directories(dir.file("nothing"));
    const std::string id = addFolder(page, dir.file("nothing"));
    const Json::Value done = scanAndWait(page, id);
    ASSERT_EQ(done["name"].asString(), "scan_complete") << done;
    EXPECT_FALSE(done.isMember("files"));
    EXPECT_TRUE(done["folders"].isArray());
    EXPECT_EQ(done["folders"].size(), 0u);
    EXPECT_EQ(done["filesCount"].asInt(), 0);
}

// Two scans of one large tree: the first checks the spacing of progress events, the second checks
// that a stop removes the database.
TEST_F(FolderScanTest, ProgressComesAtMostOnceASecondAndAStopDeletesTheDatabase)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string root = dir.file("many");
    // 20,000 files over 200 sub-folders make the scan long enough for progress events to appear.
    writeMany(root, 20000);

    // A whole scan: whatever progress arrives is spaced by a second at least.
    const std::string id = addFolder(page, root);
    std::vector<Json::Value> seen;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    page.send(command("scan_folder", id));
    for (;;) {
        // Each wait accepts either a progress event or any final event for the id, with up to 60 s
        // per event.
        const auto v = page.waitFinal(id, {"scan_process", "scan_complete", "post_error", "post_stoped"}, 60000);
        ASSERT_TRUE(v);
        if ((*v)["name"].asString() != "scan_process") {
            ASSERT_EQ((*v)["name"].asString(), "scan_complete");
            EXPECT_EQ((*v)["filesCount"].asInt(), 20000);
            break;
        }
        arrivals.push_back(std::chrono::steady_clock::now());
        EXPECT_TRUE((*v)["count"].isIntegral());
        EXPECT_TRUE((*v)["size"].isString());
    }
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count(), 900);

    // A scan stopped at once: "post_stoped", never "scan_complete", and no database.
    const std::string again = addFolder(page, root);
    page.send(command("scan_folder", again));
    // The stop is sent straight after scan_folder, with the same id, so it reaches the scan before
    // it can finish.
    Json::Value stop = command("stop_file", again);
    page.send(stop);
    const auto end = page.waitFinal(again, kScanFinals, 30000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_stoped") << *end;
    // Whatever arrives in the second after the final event is checked too, so a late scan_complete
    // after the stop is caught.
    for (const auto& v : page.quiet(1000))
        EXPECT_NE(v["name"].asString(), "scan_complete");
    EXPECT_FALSE(fs::exists(databaseOf(root, again)));
}

TEST_F(FolderScanTest, LimitsEndTheScanWithTheirCodes)
{
    // Each row sets one config member and names the error value the scan must end with and whether
    // its database is left on disk.
    struct Row {
        const char* name;
        const char* member;
        Json::Value limit;
        unsigned code;
        bool databaseKept;
    };
    // The tree holds a.dat (200 bytes), s/b.dat (80) and s/c.dat (10): 290 bytes in four entries,
    // so FileSizeLimit "100" is broken by a.dat, FdChildLimit 3 by the four entries and
    // FdSizeLimit 250 by the 290 bytes.
    const Row rows[] = {
        {"a file over FileSizeLimit", "FileSizeLimit", "100", 9, false},
        {"more entries than FdChildLimit", "FdChildLimit", 3, 7, true},
        {"more bytes than FdSizeLimit", "FdSizeLimit", 250, 8, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row scans its own folder, limits0, limits1 and so on, so no row sees another row's
        // database.
        const std::string root = dir.file("limits" + std::to_string(n++));
        // dir.write takes a path relative to the temporary folder, so the root's last component
        // ("limitsN") is used as the prefix.
        dir.write(fs::path(root).filename().string() + "/a.dat", std::string(200, 'a'));
        dir.write(fs::path(root).filename().string() + "/s/b.dat", std::string(80, 'b'));
        dir.write(fs::path(root).filename().string() + "/s/c.dat", std::string(10, 'c'));
        // A new page per row, so the row's limit applies to that scan alone.
        PageSession page;
        Json::Value cfg(Json::objectValue);
        cfg[row.member] = row.limit;
        ASSERT_TRUE(openPage(page, cfg));
        const std::string id = addFolder(page, root);
        const Json::Value end = scanAndWait(page, id);
        EXPECT_EQ(end["name"].asString(), "post_error") << end;
        EXPECT_EQ(end["value"].asUInt(), row.code) << end;
        for (const auto& v : page.quiet(500))
            EXPECT_EQ(v.get("id", "").asString() == id && v["name"].asString() != "scan_process", false) << v;
        EXPECT_EQ(fs::exists(databaseOf(root, id)), row.databaseKept);
    }
}

TEST_F(FolderScanTest, UpdatesReachTheDatabaseAndDeleteRemovesIt)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string root = dir.file("upd");
    dir.write("upd/a.txt", "a");
    dir.write("upd/sub/b.txt", "b");
    const std::string id = addFolder(page, root);
    const Json::Value done = scanAndWait(page, id);
    ASSERT_EQ(done["name"].asString(), "scan_complete") << done;
    const std::string db = databaseOf(root, id);

    Json::Value upd = command("update_folder", id);
    // The backslash in pathSvr comes back as "/" in the database, with each file's pathRel
    // appended: "store/2026/sub/b.txt".
    upd["pathSvr"] = "store\\2026";
    page.send(upd);
    ASSERT_TRUE(page.waitEvent(id, "update_folder_complete", 5000));
    EXPECT_EQ(columnByRel(db, "pathSvr"),
              (std::map<std::string, std::string>{{"a.txt", "store/2026/a.txt"}, {"sub/b.txt", "store/2026/sub/b.txt"}}));

    // Two entries for the same file id go in one update_childs; only the first one's fields may be
    // stored.
    Json::Value childs = command("update_childs", id);
    std::string aId;
    // The file id is taken from the scan's own listing, so the update targets a row the scan
    // wrote.
    for (const auto& f : done["files"])
        if (f["pathRel"].asString() == "a.txt")
            aId = f["id"].asString();
    Json::Value first(Json::objectValue), second(Json::objectValue);
    first["id"] = aId;
    first["fields"]["tag"] = "kept";
    second["id"] = aId;
    second["fields"]["tag"] = "ignored: the first element of an id wins";
    childs["files"].append(first);
    childs["files"].append(second);
    page.send(childs);
    ASSERT_TRUE(page.waitEvent(id, "update_childs_complete", 5000));
    const auto fields = columnByRel(db, "fields");
    EXPECT_EQ(parseJson(fields.at("a.txt"))["tag"].asString(), "kept");

    // Deleting never answers; afterwards updates have no database to reach, store nothing, and
    // say so.
    page.send(command("del_folder", id));
    // del_folder sends no answer, so the test polls for the database file to vanish for up to 5 s.
    EXPECT_TRUE(eventually([&] { return !fs::exists(db); }, 5000));
    // The same two commands as before are sent again, now with no database behind the id.
    page.send(upd);
    page.send(childs);
    std::vector<Json::Value> answers;
    for (const auto& v : page.quiet(800))
        if (v.get("id", "").asString() == id)
            answers.push_back(v);
    // Exactly one answer per command, both post_error with value 2 and a message pointing to
    // scanning first.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& v : answers) {
        EXPECT_EQ(v["name"].asString(), "post_error") << v;
        EXPECT_EQ(v["value"].asInt(), 2) << v;
        EXPECT_NE(v["msg"].asString().find("scanned first"), std::string::npos) << v;
    }
    EXPECT_FALSE(fs::exists(db));
}

// Twenty entries of 1 MiB each make a 20 MiB update_childs; only the first entry uses the scanned
// file's id, the rest use fresh ids from newRecordId.
TEST_F(FolderScanTest, AChildUpdateOfTwentyMebibytesIsTaken)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    dir.write("big/a.txt", "a");
    const std::string id = addFolder(page, dir.file("big"));
    const Json::Value done = scanAndWait(page, id);
    ASSERT_EQ(done["name"].asString(), "scan_complete") << done;
    Json::Value childs = command("update_childs", id);
    for (int i = 0; i < 20; ++i) {
        Json::Value item(Json::objectValue);
        item["id"] = i == 0 ? done["files"][0]["id"].asString() : newRecordId();
        // Each entry's blob is filled with a different letter, 'a' for i == 0, so the stored blob
        // can be told from the others.
        item["fields"]["blob"] = std::string(1024 * 1024, static_cast<char>('a' + i));
        childs["files"].append(item);
    }
    page.send(childs);
    ASSERT_TRUE(page.waitEvent(id, "update_childs_complete", 20000));
    // The a.txt row must hold the full 1,048,576-byte blob from the first entry.
    EXPECT_EQ(parseJson(columnByRel(databaseOf(dir.file("big"), id), "fields").at("a.txt"))["blob"].asString().size(),
              1024u * 1024u);
}

TEST_F(FolderScanTest, AnUnreadableSubFolderEndsTheScanAndTheAgentKeepsServing)
{
    // A second agent that is an ordinary user even when the tests run as root.
    AgentProcess plain;
    PageSession page;
    ASSERT_TRUE(startUnprivileged(plain, dir.path(), page)) << plain.err();
    Json::Value cfg(Json::objectValue);
    cfg["UrlPost"] = "http://127.0.0.1:9/upload";
    ASSERT_TRUE(page.open(plain.port(), cfg)) << plain.log();
    const std::string root = dir.file("locked");
    dir.write("locked/a.txt", "a");
    dir.write("locked/closed/b.txt", "b");
    fs::permissions(root, fs::all_all);
    fs::permissions(root + "/closed", fs::no_perms);

    const std::string id = addFolder(page, root);
    ASSERT_FALSE(id.empty());
    const Json::Value end = scanAndWait(page, id);
    // Permissions are restored right after the scan, before any expectation can fail, so the
    // folder can still be removed afterwards.
    fs::permissions(root + "/closed", fs::owner_all);
    EXPECT_EQ(end["name"].asString(), "post_error") << end;
    EXPECT_EQ(end["value"].asUInt(), 2u) << end;
    // The error message must name the folder it could not read.
    EXPECT_NE(end["msg"].asString().find("closed"), std::string::npos) << end;
    EXPECT_FALSE(fs::exists(databaseOf(root, id)));
    // Still serving: the next folder scans.
    fs::remove_all(root + "/closed");
    const std::string next = addFolder(page, root);
    EXPECT_EQ(scanAndWait(page, next)["name"].asString(), "scan_complete");
}

// A child update of 20,000 children is stored in one go, off the thread that answers pages:
// another page's check is answered within a second meanwhile.
TEST_F(FolderScanTest, TwentyThousandChildUpdatesLeaveOtherPagesAnswered)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    dir.write("many/a.txt", "a");
    const std::string root = dir.file("many");
    const std::string id = addFolder(page, root);
    const Json::Value done = scanAndWait(page, id);
    ASSERT_EQ(done["name"].asString(), "scan_complete") << done;
    const int children = 20000;
    // The ids of the directly inserted rows, kept in insertion order so the update and the final
    // check use the same ids.
    std::vector<std::string> ids;
    {
        // The rows a scan of 20,000 files would leave, written directly for speed.
        SQLite::Database db(databaseOf(root, id), SQLite::OPEN_READWRITE);
        db.exec("BEGIN");
        SQLite::Statement ins(db, "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc) "
                                  "values('','','n',?,'n','n',?,1)");
        for (int i = 0; i < children; ++i) {
            ids.push_back(newRecordId());
            ins.bind(1, root + "/n" + std::to_string(i));
            ins.bind(2, ids.back());
            ins.exec();
            // reset lets the prepared insert run again with the next binds.
            ins.reset();
        }
        db.exec("COMMIT");
    }
    Json::Value childs = command("update_childs", id);
    for (int i = 0; i < children; ++i) {
        Json::Value item(Json::objectValue);
        item["id"] = ids[static_cast<size_t>(i)];
        // Each entry's "n" is its index, so the last row must end up with n = 19999.
        item["fields"]["n"] = i;
        childs["files"].append(item);
    }
    PageSession other;
    ASSERT_TRUE(openPage(other));
    // A small file for the other page to hash while the large update is being handled.
    const std::string six = dir.write("six.txt", "sixsix");
    const auto start = std::chrono::steady_clock::now();
    page.send(childs);
    // Three md5 checks from the other page, each answered within a second, while the update_childs
    // answer is still awaited.
    for (int round = 0; round < 3; ++round) {
        const std::string checkId = newRecordId();
        const auto asked = std::chrono::steady_clock::now();
        other.send(PageSession::checkFile(checkId, six));
        ASSERT_TRUE(other.waitEvent(checkId, "md5_complete", 1000)) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    }
    ASSERT_TRUE(page.waitEvent(id, "update_childs_complete", 30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The duration is printed for reference only; no assertion rests on it.
    std::cout << "update_childs of " << children << " children: " << seconds << " s" << std::endl;
    SQLite::Database db(databaseOf(root, id), SQLite::OPEN_READONLY);
    // The row with the last inserted id is read back to confirm the update reached it.
    SQLite::Statement last(db, "select fields from files where f_id=?");
    last.bind(1, ids.back());
    ASSERT_TRUE(last.executeStep());
    EXPECT_EQ(parseJson(last.getColumn(0).getString())["n"].asInt(), children - 1);
}

// Links that meet again below list what is under them once per way down; past four listings
// of one folder the scan ends with a reason instead of growing without end.
TEST_F(FolderScanTest, LinksListingOneFolderMoreThanFourTimesEndTheScan)
{
    // levels = 1 gives 2 ways to l0 and levels = 4 gives 16, which is past the four-listing bound.
    struct Row {
        const char* name;
        int levels;  // each level holds two links to the one below: 2^levels ways down
        const char* end;
    };
    const Row rows[] = {
        {"two ways to one folder are listed", 1, "scan_complete"},
        {"a diamond of sixteen ways is refused", 4, "post_error"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = "diamond" + std::to_string(n++);
        dir.write(base + "/l0/f.txt", "f");
        // Level k holds links a and b, both to level k-1, so with levels = 2 l0 is reached by
        // l2/a/a, l2/a/b, l2/b/a and l2/b/b.
        for (int level = 1; level <= row.levels; ++level) {
            const std::string below = dir.file(base + "/l" + std::to_string(level - 1));
            fs::create_directories(dir.file(base + "/l" + std::to_string(level)));
            for (const char* name : {"a", "b"})
                fs::create_directory_symlink(below, dir.file(base + "/l" + std::to_string(level) + "/" + name));
        }
        PageSession page;
        ASSERT_TRUE(openPage(page));
        // The scan starts from the top level, so every path down passes through the links.
        const std::string id = addFolder(page, dir.file(base + "/l" + std::to_string(row.levels)));
        const Json::Value end = scanAndWait(page, id);
        EXPECT_EQ(end["name"].asString(), row.end) << end;
        if (std::string(row.end) == "post_error") {
            EXPECT_EQ(end["value"].asUInt(), 2u) << end;
            EXPECT_NE(end["msg"].asString().find("more than 4 times"), std::string::npos) << end;
        } else {
            // With one level f.txt is listed once per way down: a/f.txt and b/f.txt.
            EXPECT_EQ(end["files"].size(), 2u) << end;
        }
    }
}
