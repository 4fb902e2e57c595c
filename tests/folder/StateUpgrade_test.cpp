// State an earlier version of the agent left beside the user's files: used for the resume it
// holds, moved into the state folder on first use, and never uploaded as a file of a folder.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "../upload/UploadFixture.h"
#include "FolderFixture.h"
#include "component/JsonTool.h"

using namespace uploadtest;
using foldertest::addFolder;
using foldertest::command;
using foldertest::databaseOf;
using foldertest::kPostFinals;
using foldertest::kScanFinals;
namespace fs = boost::filesystem;

namespace {

class StateUpgradeTest : public UploadTest {
protected:
    // Scans; the scan's answer, null on failure.
    Json::Value scanOf(PageSession& page, const std::string& id)
    {
        page.send(command("scan_folder", id));
        return page.waitFinal(id, kScanFinals, 20000).value_or(Json::Value());
    }
    // Moves a state file back to where the earlier layout kept it.
    static void moveBeside(const std::string& statePath, const std::string& besidePath)
    {
        ASSERT_TRUE(fs::exists(statePath)) << statePath;
        fs::rename(statePath, besidePath);
    }
};

}  // namespace

TEST_F(StateUpgradeTest, AProgressFileBesideItsFileResumesAndMovesIntoTheStateFolder)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("old/video.mp4", 2500000);
    Json::Value stall(Json::objectValue);
    stall["mode"] = "stall";
    stall["blockIndex"] = 2;  // counted from 0: the third block hangs
    ASSERT_TRUE(fault(id, stall));
    page.send(PageSession::postFile(id, path));
    // The server logs a block before it answers: wait for the hanging third, which the agent
    // sends only once the second's answer is in.
    ASSERT_TRUE(waitForBlock(id, 3));
    page.send(PageSession::stopFile(id, true));
    ASSERT_TRUE(page.waitFinal(id, kFinals, 10000));
    ASSERT_TRUE(clearFaults());
    moveBeside(progressFileOf(path, id), besideFileOf(path, id));

    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    // Blocks 1 and 2 were stored before the upgrade: they are not sent again; the third went
    // twice, once into the stall.
    const std::vector<std::string> sent = blockIndexes(id);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "1"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "2"), 1) << ::testing::PrintToString(sent);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "3");
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_FALSE(fs::exists(besideFileOf(path, id)));
    EXPECT_FALSE(fs::exists(progressFileOf(path, id)));
}

TEST_F(StateUpgradeTest, AFolderDatabaseBesideItsFolderResumesAndMovesIntoTheStateFolder)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    dir.write("photos/a.txt", "already on the server");
    dir.write("photos/b.txt", "still to send");
    const std::string root = dir.file("photos");
    const std::string id = addFolder(page, root);
    const Json::Value scanned = scanOf(page, id);
    ASSERT_EQ(scanned["name"].asString(), "scan_complete") << scanned;
    std::map<std::string, std::string> ids;
    for (const auto& f : scanned["files"])
        ids[f["pathRel"].asString()] = f["id"].asString();
    {
        // The earlier run finished a.txt.
        SQLite::Database db(databaseOf(root, id), SQLite::OPEN_READWRITE);
        db.exec("update files set complete=1,lenSvr=lenLoc where pathRel='a.txt'");
    }
    moveBeside(databaseOf(root, id), besideFileOf(root, id));

    Json::Value post = command("post_folder", id);
    post["pathLoc"] = root;
    page.send(post);
    const auto end = page.waitFinal(id, kPostFinals, 20000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
    EXPECT_EQ((*end)["fileCount"].asInt(), 2) << *end;
    EXPECT_TRUE(requestsOf(ids["a.txt"]).empty()) << "a file the old database holds as complete was sent again";
    EXPECT_EQ(TempDir::readAll(server.storedFile(ids["b.txt"])), "still to send");
    EXPECT_FALSE(fs::exists(besideFileOf(root, id)));
}

// A folder that holds the agent's own files from an earlier version: they are moved into the
// state folder and never listed or uploaded.
TEST_F(StateUpgradeTest, AScanMovesOldStateAwayAndNeverListsIt)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    // An earlier upload of photos/readme.txt stopped, and of the folder photos/sub.
    dir.write("photos/readme.txt", "read me");
    const std::string readme = dir.file("photos/readme.txt");
    const std::string fileId = newRecordId();
    Json::Value progress(Json::objectValue);
    progress["id"] = fileId;
    progress["pathLoc"] = readme;
    progress["lenSvr"] = 0;
    const std::string oldProgress =
        dir.write("photos/" + fs::path(besideFileOf(readme, fileId)).filename().string(), JsonTool::toString(progress));
    dir.write("photos/sub/x.txt", "x");
    const std::string subId = newRecordId();
    const std::string oldDb = besideFileOf(dir.file("photos/sub"), subId);
    {
        SQLite::Database db(oldDb, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("create table root( f_id char(32),lenLoc integer DEFAULT 0)");
        db.exec("insert into root(f_id) values('" + subId + "')");
    }
    // A file that only looks like ours stays a file of the folder.
    dir.write("photos/notes.abcdef.db", "just a user's file");

    const std::string id = addFolder(page, dir.file("photos"));
    const Json::Value scanned = scanOf(page, id);
    ASSERT_EQ(scanned["name"].asString(), "scan_complete") << scanned;
    std::set<std::string> listed;
    for (const auto& f : scanned["files"])
        listed.insert(f["pathRel"].asString());
    EXPECT_EQ(listed, (std::set<std::string>{"readme.txt", "sub/x.txt", "notes.abcdef.db"}));
    EXPECT_FALSE(fs::exists(oldProgress));
    EXPECT_FALSE(fs::exists(oldDb));
    EXPECT_TRUE(fs::exists(progressFileOf(readme, fileId)));
    EXPECT_TRUE(fs::exists(progressFileOf(dir.file("photos/sub"), subId)));
}

// A folder that holds the agent's state folder (a scan of the home folder, say): the state is
// never listed, not even the database the scan itself is writing.
TEST_F(StateUpgradeTest, AScanNeverListsTheStateFolder)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string home = TempDir::stateHome();
    fs::create_directories(TempDir::stateRoot() + "/some/old");
    std::ofstream(TempDir::stateRoot() + "/some/old/x.123456.db") << "{}";
    std::ofstream(home + "/mine.txt") << "the user's own file";
    const std::string id = addFolder(page, home);
    const Json::Value scanned = scanOf(page, id);
    ASSERT_EQ(scanned["name"].asString(), "scan_complete") << scanned;
    std::set<std::string> listed;
    for (const auto& f : scanned["files"])
        listed.insert(f["pathRel"].asString());
    EXPECT_EQ(listed, (std::set<std::string>{"mine.txt"}));
    // The database lists the folder's paths and sizes: its owner's only. (The folders' 0700 is
    // checked by StateDir's own test: tests of other users' agents here open them up.)
    struct stat st {};
    ASSERT_EQ(::stat(databaseOf(home, id).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// "del_file" and "del_folder" remove the state of records this session never saw: a progress
// file found by its identifier (or named by "pathLoc"), an old one beside its file, and the
// database of a folder scanned by an earlier run.
TEST_F(StateUpgradeTest, DeletingRemovesTheStateOfEarlierRuns)
{
    std::string fileId = newRecordId(), folderId;
    const std::string file = dir.writePattern("del/file.bin", 300000);
    const std::string named = dir.writePattern("del/named.bin", 300000);
    const std::string namedId = newRecordId();
    dir.write("tree/a.txt", "a");
    {
        PageSession page;
        ASSERT_TRUE(openPage(page));
        // A stopped upload leaves its progress file; a scan leaves its database.
        for (const auto& [id, path] : {std::pair{fileId, file}, std::pair{namedId, named}}) {
            Json::Value stall(Json::objectValue);
            stall["mode"] = "stall";
            stall["blockIndex"] = 0;
            ASSERT_TRUE(fault(id, stall));
            page.send(PageSession::postFile(id, path));
            ASSERT_TRUE(waitForBlock(id, 1));
            page.send(PageSession::stopFile(id, true));
            ASSERT_TRUE(page.waitFinal(id, kFinals, 10000));
            ASSERT_TRUE(fs::exists(progressFileOf(path, id)));
        }
        ASSERT_TRUE(clearFaults());
        folderId = addFolder(page, dir.file("tree"));
        ASSERT_EQ(scanOf(page, folderId)["name"].asString(), "scan_complete");
        ASSERT_TRUE(fs::exists(databaseOf(dir.file("tree"), folderId)));
    }
    // An old progress file beside the second file as well.
    const std::string old = dir.write("del/" + fs::path(besideFileOf(named, namedId)).filename().string(), "{}");

    PageSession page;  // a new session: none of these records is cached
    ASSERT_TRUE(openPage(page));
    page.send(command("del_file", fileId));
    Json::Value withPath = command("del_file", namedId);
    withPath["pathLoc"] = named;
    page.send(withPath);
    page.send(command("del_folder", folderId));
    EXPECT_TRUE(eventually(
        [&] {
            return !fs::exists(progressFileOf(file, fileId)) && !fs::exists(progressFileOf(named, namedId)) &&
                   !fs::exists(old) && !fs::exists(databaseOf(dir.file("tree"), folderId));
        },
        5000));
    EXPECT_TRUE(page.quiet(300).empty()) << "deleting answers nothing";
    EXPECT_TRUE(fs::exists(file) && fs::exists(named) && fs::exists(dir.file("tree/a.txt")));
}
