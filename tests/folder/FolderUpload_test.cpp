// Uploading folders through the real agent to the reference server: whole trees, parallel
// workers, stops, a killed agent, failures, and the hash phase.
#include <sys/stat.h>

#include <map>

#include "../upload/UploadFixture.h"
#include "FolderFixture.h"
#include "HotJournal.h"
#include "component/TaskSlots.h"

using namespace uploadtest;
using foldertest::addFolder;
using foldertest::command;
using foldertest::databaseOf;
using foldertest::kHashFinals;
using foldertest::kPostFinals;
using foldertest::kScanFinals;
namespace fs = boost::filesystem;

namespace {

// Block size for every folder upload here, sent as RangeSize, so file sizes can be stated in
// blocks. For example, half.txt at 5 * B / 2 = 163840 bytes is two full blocks of 65536 and a
// 32768-byte tail, which makes three requests.
constexpr long long B = 65536;

// scan() fills fileIds and fileOrder from the scan_complete event, and expectStoredWhole,
// requestCounts and relOf read them. So each test scans before calling those helpers, and a later
// successful scan replaces the earlier folder's ids.
class FolderUploadTest : public UploadTest {
protected:
    // Adds and scans a folder; fills the file ids by pathRel. The folder's id, "" on failure.
    std::string scan(PageSession& page, const std::string& root)
    {
        // addFolder gives "" on failure, and that empty id is passed straight back, so a caller's
        // ASSERT_FALSE(id.empty()) stops the test.
        const std::string id = addFolder(page, root);
        if (id.empty())
            return id;
        page.send(command("scan_folder", id));
        // Any of kScanFinals ends the 30 s wait. A missing event and a final other than
        // scan_complete both give "".
        const auto done = page.waitFinal(id, kScanFinals, 30000);
        if (!done || (*done)["name"].asString() != "scan_complete")
            return std::string();
        // Cleared only after a successful scan, so a failed scan leaves the previous folder's ids
        // in place.
        fileIds.clear();
        fileOrder.clear();
        // Files are kept in the order the event lists them, which the tests take as row order:
        // with one worker, fileOrder[0] is sent first. fileIds is keyed by pathRel, so a repeated
        // pathRel would keep only the last id.
        for (const auto& f : (*done)["files"]) {
            fileIds[f["pathRel"].asString()] = f["id"].asString();
            fileOrder.push_back(f["id"].asString());
        }
        return id;
    }
    static void sendPost(PageSession& page, const std::string& id, const std::string& root)
    {
        // Sends without waiting, so a test can stall, stop or kill the agent while the upload
        // runs; post_folder also carries the folder's local path as pathLoc.
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
    }
    // Posts and waits for the final event (null when none came).
    Json::Value postFolder(PageSession& page, const std::string& id, const std::string& root, int timeoutMs = 30000,
                           std::vector<Json::Value>* seen = nullptr)
    {
        sendPost(page, id, root);
        // value_or turns a timeout into a null value, so end["name"] reads as "" and the name
        // check fails instead of dereferencing an empty optional.
        return page.waitFinal(id, kPostFinals, timeoutMs, seen).value_or(Json::Value());
    }
    // The config of a folder upload: small blocks, the given number of workers.
    Json::Value folderConfig(int threads, Json::Value extra = Json::Value(Json::objectValue)) const
    {
        // Written after the caller's keys, so RangeSize and FolderThread always override any such
        // key in extra. RangeSize goes as a string, FolderThread as a number.
        extra["RangeSize"] = std::to_string(B);
        extra["FolderThread"] = threads;
        return config(std::move(extra));
    }
    bool openFolderPage(PageSession& page, int threads, Json::Value extra = Json::Value(Json::objectValue),
                        AgentProcess* to = nullptr)
    {
        // to lets a test open on a restarted or unprivileged agent; otherwise the fixture's agent
        // is used.
        return page.open((to ? to : &agent)->port(), folderConfig(threads, std::move(extra)));
    }
    // Files of the usual shapes: empty, one byte, exactly three blocks, two and a half blocks.
    std::string writeTree(const std::string& name)
    {
        // Sizes are 0, 1, 3 * 65536 = 196608 and 163840 bytes, covering an empty block, a tiny
        // block, exact multiples and a tail.
        dir.write(name + "/empty.bin", "");
        dir.write(name + "/one.bin", "1");
        writeLines(name + "/sub/three.txt", 3 * B);
        writeLines(name + "/sub/deeper/half.txt", 5 * B / 2);
        return dir.file(name);
    }
    void expectStoredWhole(const std::string& root)
    {
        // For each scanned file: the server's copy must equal the local bytes, and every request
        // must carry pathSvr equal to the relative path. The ASSERT inside the loop returns only
        // from this helper, not from the test.
        for (const auto& kv : fileIds) {
            SCOPED_TRACE(kv.first);
            EXPECT_TRUE(storedCopyMatches(root + "/" + kv.first, kv.second));
            const auto requests = requestsOf(kv.second);
            ASSERT_FALSE(requests.empty());
            for (const auto& r : requests)
                EXPECT_EQ(r["paths"]["pathSvr"].asString(), kv.first);
        }
    }
    // Ids of the files whose every block the server stored, and how many requests each had.
    std::map<std::string, size_t> requestCounts()
    {
        // Keyed by pathRel rather than file id, so expected maps can be written by name; a file
        // with no requests still appears, with 0.
        std::map<std::string, size_t> out;
        for (const auto& kv : fileIds)
            out[kv.first] = requestsOf(kv.second).size();
        return out;
    }
    static Json::Value stallOf(const std::string& id, int blockIndex)
    {
        // The fault shape the reference server reads: requests of file id at the given blockIndex
        // hang. Tests pair stallOf(id, 1) with that file's lenSvr equal to one block and a resume
        // at header blockIndex "2".
        Json::Value rule(Json::objectValue);
        rule["mode"] = "stall";
        rule["blockIndex"] = blockIndex;
        rule["id"] = id;
        return rule;
    }

    std::string relOf(const std::string& fileId) const
    {
        // Linear reverse lookup of fileIds. An unknown id gives "", which matches no pathRel in an
        // expected map.
        for (const auto& kv : fileIds)
            if (kv.second == fileId)
                return kv.first;
        return std::string();
    }

    std::map<std::string, std::string> fileIds;  // pathRel -> file id
    std::vector<std::string> fileOrder;          // file ids in the database's row order
};

}  // namespace

// Runs the same tree with three encryption and compression settings, each on its own page and
// folder.
TEST_F(FolderUploadTest, EveryFileArrivesWholeUnderItsOwnId)
{
    struct Row {
        const char* name;
        bool encrypt;
        const char* algorithm;
        bool compress;
    };
    // The plain row's algorithm is ignored because encrypt is false.
    const Row rows[] = {
        {"plain", false, "aes", false},
        {"sm4 and gzip", true, "sm4", true},
        {"aes and zlib", true, "aes", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        Json::Value extra(Json::objectValue);
        extra["security"] = security(row.encrypt, row.algorithm);
        extra["compress"]["open"] = row.compress;
        // Only the third row (n == 2) asks for type "zip"; the others use "gzip". n grows when the
        // tree is written, giving tree0, tree1 and tree2.
        extra["compress"]["type"] = n == 2 ? "zip" : "gzip";
        ASSERT_TRUE(openFolderPage(page, 3, extra));
        const std::string root = writeTree("tree" + std::to_string(n++));
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        // Four files, the empty one included: a scan lists empty files too.
        ASSERT_EQ(fileIds.size(), 4u);

        std::vector<Json::Value> seen;
        // seen collects the events before the final, so post_process can be checked afterwards.
        const Json::Value end = postFolder(page, id, root, 30000, &seen);
        ASSERT_EQ(end["name"].asString(), "post_complete") << end;
        EXPECT_EQ(end["completes"].asInt(), 4);
        EXPECT_EQ(end["fileCount"].asInt(), 4);
        expectStoredWhole(root);
        // The empty file is one empty block; the others one request per block.
        EXPECT_EQ(requestCounts(), (std::map<std::string, size_t>{
                                       {"empty.bin", 1}, {"one.bin", 1}, {"sub/three.txt", 3}, {"sub/deeper/half.txt", 3}}));
        // After a complete upload the folder's database is gone; its absence is the sign of a
        // finished folder.
        EXPECT_FALSE(fs::exists(databaseOf(root, id)));
        // Every progress event carries the folder's full fileCount and an integral lenSvr.
        for (const auto& v : seen)
            if (v["name"].asString() == "post_process") {
                EXPECT_EQ(v["fileCount"].asInt(), 4) << v;
                EXPECT_TRUE(v["lenSvr"].isIntegral()) << v;
            }
    }
}

TEST_F(FolderUploadTest, OneWorkerSendsTheFilesInRowOrder)
{
    PageSession page;
    // One worker, so files can only go one after another.
    ASSERT_TRUE(openFolderPage(page, 1));
    for (int i = 0; i < 12; ++i)
        writeLines("ordered/f" + std::to_string(i) + ".txt", B + i);
    const std::string root = dir.file("ordered");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");

    // Row order is the order "scan_complete" lists the files in. Each file's blocks came
    // together, one file after another.
    std::vector<std::string> arrived;
    const Json::Value report = server.report();
    // Consecutive requests with the same id header collapse into one entry. If two files' blocks
    // interleaved, an id would appear twice and the comparison would fail.
    for (const auto& r : report["requests"]) {
        const std::string fid = r["headers"]["id"].asString();
        if (arrived.empty() || arrived.back() != fid)
            arrived.push_back(fid);
    }
    EXPECT_EQ(arrived, fileOrder);
}

TEST_F(FolderUploadTest, AStoppedFolderResumesWithWhatIsNotRecordedComplete)
{
    // With tip true the stop must produce a post_stoped final. With tip false no final is
    // expected, and the quiet check below covers both cases.
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip true" : "tip false");
        PageSession page;
        ASSERT_TRUE(openFolderPage(page, 1));
        const std::string name = std::string("stopped-") + (tip ? "t" : "f");
        for (int i = 0; i < 4; ++i)
            writeLines(name + "/f" + std::to_string(i) + ".txt", 3 * B);
        const std::string root = dir.file(name);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        // The third file hangs on its second block: two files complete, one half sent.
        const std::string hung = fileOrder[2];
        ASSERT_TRUE(server.setFault(stallOf(hung, 1)));
        sendPost(page, id, root);
        // The stop is sent only after the hung file has reached block 2 on the server, so it lands
        // in the middle of that file.
        ASSERT_TRUE(waitForBlock(hung, 2, 20000));

        Json::Value stop = command("stop_file", id);
        stop["tip"] = tip;
        page.send(stop);
        if (tip) {
            const auto end = page.waitFinal(id, kPostFinals, 10000);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "post_stoped") << *end;
        }
        // For 1.2 s no post final may arrive. For tip true that means no second final; for tip
        // false, none at all.
        for (const auto& v : page.quiet(1200))
            EXPECT_EQ(kPostFinals.count(v["name"].asString()), 0u) << v;
        // The stop saved what was reached.
        const std::string db = databaseOf(root, id);
        ASSERT_TRUE(fs::exists(db));
        // columnByRel maps pathRel to a column's text, so complete reads "1" or "0".
        const auto complete = foldertest::columnByRel(db, "complete");
        const auto lenSvr = foldertest::columnByRel(db, "lenSvr");
        EXPECT_EQ(complete, (std::map<std::string, std::string>{{relOf(fileOrder[0]), "1"},
                                                                 {relOf(fileOrder[1]), "1"},
                                                                 {relOf(fileOrder[2]), "0"},
                                                                 {relOf(fileOrder[3]), "0"}}));
        // The partial file's lenSvr is one block, 65536.
        EXPECT_EQ(lenSvr.at(relOf(fileOrder[2])), std::to_string(B));

        ASSERT_TRUE(clearFaults());
        // Request counts before the rerun, so new requests can be told apart by index.
        std::map<std::string, size_t> before;
        for (const auto& fid : fileOrder)
            before[fid] = requestsOf(fid).size();
        ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
        // Completed files are not sent again; the hung one resumes at its second block.
        EXPECT_EQ(requestsOf(fileOrder[0]).size(), before[fileOrder[0]]);
        EXPECT_EQ(requestsOf(fileOrder[1]).size(), before[fileOrder[1]]);
        std::vector<std::string> resumed;
        const auto requests = requestsOf(hung);
        // The requests after the snapshot are the resumed ones. Their blockIndex headers must be
        // exactly "2" and "3", so the block already stored is not sent again.
        for (size_t i = before[hung]; i < requests.size(); ++i)
            resumed.push_back(header(requests[i], "blockIndex"));
        EXPECT_EQ(resumed, (std::vector<std::string>{"2", "3"}));
        expectStoredWhole(root);
        // The complete rerun removes the database, as a first complete upload does.
        EXPECT_FALSE(fs::exists(db));
    }
}

TEST_F(FolderUploadTest, AKilledAgentResumesFromTheLastSave)
{
    const std::string root = dir.file("killed");
    for (int i = 0; i < 4; ++i)
        writeLines("killed/f" + std::to_string(i) + ".txt", 3 * B);
    std::string id;
    {
        PageSession page;
        Json::Value extra(Json::objectValue);
        // A short save interval, so the lenSvr save waited for below comes soon after the stall.
        extra["ProcSaveTm"] = 1;
        ASSERT_TRUE(openFolderPage(page, 1, extra));
        id = scan(page, root);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(server.setFault(stallOf(fileOrder[2], 1)));
        sendPost(page, id, root);
        ASSERT_TRUE(waitForBlock(fileOrder[2], 2, 20000));
        // A save comes within a second or two of the stall.
        ASSERT_TRUE(eventually(
            [&] {
                try {
                    // The database may be locked or not yet written while the agent runs; a throw
                    // counts as not saved yet.
                    return foldertest::columnByRel(databaseOf(root, id), "lenSvr")[relOf(fileOrder[2])] == std::to_string(B);
                } catch (const std::exception&) {
                    return false;  // a save in progress holds the lock
                }
            },
            10000));
        // The pid is read before the kill, so the shared memory the killed agent leaves behind can
        // be removed and the new agent starts without it.
        const pid_t pid = agent.child().pid();
        agent.kill();
        removeSharedMemoryOf(pid);
    }
    // Faults are cleared after the kill, so the restarted agent meets a normal server; the
    // snapshot then separates its requests.
    ASSERT_TRUE(clearFaults());
    std::map<std::string, size_t> before;
    for (const auto& fid : fileOrder)
        before[fid] = requestsOf(fid).size();

    AgentProcess again;
    // The new agent gets UPLOAD_AGENT_PAGE_KEY set to kPageKey, the same variable the unprivileged
    // agent below is given.
    again.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
    ASSERT_TRUE(again.start()) << again.err();
    PageSession page;
    // Opened without ProcSaveTm. The resume rests only on what the killed agent saved.
    ASSERT_TRUE(openFolderPage(page, 1, Json::Value(Json::objectValue), &again));
    ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
    EXPECT_EQ(requestsOf(fileOrder[0]).size(), before[fileOrder[0]]);
    EXPECT_EQ(requestsOf(fileOrder[1]).size(), before[fileOrder[1]]);
    const auto requests = requestsOf(fileOrder[2]);
    ASSERT_GT(requests.size(), before[fileOrder[2]]);
    // The restarted agent's first request for the partial file is blockIndex "2": the saved block
    // is skipped.
    EXPECT_EQ(header(requests[before[fileOrder[2]]], "blockIndex"), "2");
    expectStoredWhole(root);
    EXPECT_FALSE(fs::exists(databaseOf(root, id)));
}

TEST_F(FolderUploadTest, AServerFailureEndsThePhaseWithItsCode)
{
    PageSession page;
    // Two workers, so a failure on fileOrder[1] happens while other files are in flight.
    ASSERT_TRUE(openFolderPage(page, 2));
    for (int i = 0; i < 6; ++i)
        writeLines("failing/f" + std::to_string(i) + ".txt", 3 * B);
    const std::string root = dir.file("failing");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    // Block 1 of the second file gets an HTTP 500 from the server.
    Json::Value rule(Json::objectValue);
    rule["mode"] = "status500";
    rule["id"] = fileOrder[1];
    rule["blockIndex"] = 1;
    ASSERT_TRUE(server.setFault(rule));
    const Json::Value end = postFolder(page, id, root);
    EXPECT_EQ(end["name"].asString(), "post_error") << end;
    // The test expects code 11 in value and the folder's id, not the file's, in id.
    EXPECT_EQ(end["value"].asUInt(), 11u) << end;
    EXPECT_EQ(end["id"].asString(), id);
    // No second final may follow the error.
    for (const auto& v : page.quiet(1000))
        EXPECT_EQ(kPostFinals.count(v["name"].asString()), 0u) << v;
    // No file is handed out after the failure: the last files were never begun.
    EXPECT_TRUE(requestsOf(fileOrder[5]).empty());
    // The database stays after a failure, so the rerun below can finish the folder.
    EXPECT_TRUE(fs::exists(databaseOf(root, id)));

    ASSERT_TRUE(clearFaults());
    ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
    expectStoredWhole(root);
}

TEST_F(FolderUploadTest, AnUnreadableFileIsReportedWithItsOwnMembers)
{
    AgentProcess plain;
    plain.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
    PageSession page;
    // The agent is started through startUnprivileged, so the no_perms file below cannot be read by
    // it.
    ASSERT_TRUE(foldertest::startUnprivileged(plain, dir.path(), page)) << plain.err();
    ASSERT_TRUE(openFolderPage(page, 1, Json::Value(Json::objectValue), &plain));
    dir.write("unreadable/a.txt", "readable");
    dir.write("unreadable/closed.txt", "no one may read this");
    const std::string root = dir.file("unreadable");
    // The folder itself is opened to all, so the scan can list it; only closed.txt is locked.
    fs::permissions(root, fs::all_all);
    fs::permissions(root + "/closed.txt", fs::no_perms);
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());

    // Hashing reports the file at once, and no folder-wide completion follows.
    page.send(command("check_folder", id));
    std::vector<Json::Value> seen;
    // The hash phase must end within 10 s with post_error code 6, naming closed.txt by its full
    // path.
    const auto hashEnd = page.waitFinal(id, kHashFinals, 10000, &seen);
    ASSERT_TRUE(hashEnd);
    EXPECT_EQ((*hashEnd)["name"].asString(), "post_error") << *hashEnd;
    EXPECT_EQ((*hashEnd)["value"].asUInt(), 6u);
    EXPECT_EQ((*hashEnd)["pathLoc"].asString(), root + "/closed.txt");
    // No md5_complete may arrive after that error.
    for (const auto& v : page.quiet(1000))
        EXPECT_NE(v["name"].asString(), "md5_complete") << v;

    const Json::Value end = postFolder(page, id, root);
    // Permissions are restored right after the post, so the test directory can be removed whatever
    // the checks below find.
    fs::permissions(root + "/closed.txt", fs::owner_read | fs::owner_write);
    EXPECT_EQ(end["name"].asString(), "post_error") << end;
    EXPECT_EQ(end["value"].asUInt(), 6u) << end;
    EXPECT_EQ(end["id"].asString(), id);
    EXPECT_EQ(end["pathLoc"].asString(), root + "/closed.txt") << end;
    // The error names the file by nameLoc and pathLoc, and the folder by id and pidRoot.
    EXPECT_EQ(end["nameLoc"].asString(), "closed.txt");
    EXPECT_EQ(end["pidRoot"].asString(), id);
}

TEST_F(FolderUploadTest, HashesMatchMd5sumAndAStopKeepsThePhaseRerunnable)
{
    PageSession page;
    Json::Value extra(Json::objectValue);
    // Two hashing threads, so files are hashed side by side.
    extra["Md5Thread"] = 2;
    ASSERT_TRUE(openFolderPage(page, 1, extra));
    const std::string root = dir.file("hashed");
    dir.write("hashed/empty.txt", "");
    for (int i = 0; i < 3; ++i)
        writeLines("hashed/d" + std::to_string(i) + "/f.txt", (i + 1) * 1048576 + 17);
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    const std::string db = databaseOf(root, id);

    // Stopped at once: nothing wrong is stored, and the phase can run again.
    page.send(command("check_folder", id));
    // The stop follows check_folder at once; whichever hash final comes within 10 s ends the wait.
    page.send(PageSession::stopFile(id, true));
    const auto stopped = page.waitFinal(id, kHashFinals, 10000);
    ASSERT_TRUE(stopped);
    // Expected digests are the first 32 characters of md5sum's output. empty.txt is expected to
    // have an empty md5 rather than md5sum's digest of empty input.
    const auto expected = [&] {
        std::map<std::string, std::string> out;
        for (const auto& kv : fileIds) {
            const std::string sum = runCommand("md5sum '" + root + "/" + kv.first + "'").substr(0, 32);
            out[kv.first] = kv.first == "empty.txt" ? "" : sum;
        }
        return out;
    }();
    // After the stop only the stored non-empty hashes are checked: a stop may leave hashes unset
    // but must never store a wrong one.
    for (const auto& kv : foldertest::columnByRel(db, "md5")) {
        if (!kv.second.empty()) {
            EXPECT_EQ(kv.second, expected.at(kv.first)) << kv.first;
        }
    }

    std::vector<Json::Value> seen;
    page.send(command("check_folder", id));
    const auto done = page.waitFinal(id, kHashFinals, 20000, &seen);
    ASSERT_TRUE(done);
    ASSERT_EQ((*done)["name"].asString(), "md5_complete") << *done;
    EXPECT_EQ((*done)["data"]["id"].asString(), id);
    EXPECT_EQ((*done)["data"]["files"].size(), 4u);
    // The full second run stores every hash, the empty file's included.
    EXPECT_EQ(foldertest::columnByRel(db, "md5"), expected);
    // The hashes were written by f_id through its index, made while the files were read.
    EXPECT_EQ(SQLite::Database(db, SQLite::OPEN_READONLY)
                  .execAndGet("select count(*) from sqlite_master where type='index' and name='files_f_id'")
                  .getInt(),
              1);
    // Each file's element carries the hash just stored, not the one its row had before.
    std::map<std::string, std::string> described;
    // The event's md5 for each file must be the new digest.
    for (const auto& f : (*done)["data"]["files"])
        described[f["pathRel"].asString()] = f["md5"].asString();
    EXPECT_EQ(described, expected);
    // The folder-wide percent reaches 100.00% and never passes it: a second run starts from 0.
    double highest = 0;
    // percent arrives as a string and is parsed with stod. Every value must be at most 100, and
    // the largest exactly 100.0, so progress from the stopped run is not carried over.
    for (const auto& v : seen) {
        if (v["name"].asString() != "md5_process")
            continue;
        const double percent = std::stod(v["percent"].asString());
        EXPECT_LE(percent, 100.0) << v;
        highest = std::max(highest, percent);
    }
    EXPECT_EQ(highest, 100.0);
}

// More files than one write of hashes holds: every batch, whichever thread writes it, is
// stored, and the rows left at the end too.
TEST_F(FolderUploadTest, EveryHashOfAFolderLargerThanOneWriteIsStored)
{
    PageSession page;
    Json::Value extra(Json::objectValue);
    // Four hashing threads write batches concurrently.
    extra["Md5Thread"] = 4;
    ASSERT_TRUE(openFolderPage(page, 1, extra));
    const std::string root = dir.file("many");
    const int count = 4500;  // two full writes of 2,000 and what is left
    for (int i = 0; i < count; ++i)
        dir.write("many/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());

    page.send(command("check_folder", id));
    const auto done = page.waitFinal(id, kHashFinals, 60000);
    ASSERT_TRUE(done);
    ASSERT_EQ((*done)["name"].asString(), "md5_complete") << (*done)["name"];
    EXPECT_EQ((*done)["data"]["files"].size(), static_cast<unsigned>(count));

    // md5sum's digests, by the path below the folder.
    std::map<std::string, std::string> expected;
    // Each md5sum line is 32 hex digits, two spaces and "./", 36 characters before the path. So
    // substr(36) gives the relative path, for example "d0/f0.txt".
    std::istringstream lines(runCommand("cd '" + root + "' && find . -type f -print0 | xargs -0 md5sum"));
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 36)
            expected[line.substr(36)] = line.substr(0, 32);
    // Guards the parsing: one digest per file written.
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    const std::string db = databaseOf(root, id);
    EXPECT_EQ(foldertest::columnByRel(db, "md5"), expected);
    // The event lists the files in the order of their rows, whichever thread read them.
    std::vector<std::string> rowOrder, listed;
    // Rows read in id order, the order the event's list must follow.
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement q(d, "select pathRel from files order by id");
    while (q.executeStep())
        rowOrder.push_back(q.getColumn(0).getString());
    for (const auto& f : (*done)["data"]["files"])
        listed.push_back(f["pathRel"].asString());
    EXPECT_EQ(listed, rowOrder);
}

TEST_F(FolderUploadTest, QuittingOrLeavingMidUploadSavesTheProgress)
{
    struct Row {
        const char* name;
        bool quit;  // the agent quits; otherwise the page closes its connection
    };
    const Row rows[] = {{"the page goes away", false}, {"the agent quits", true}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        // One worker, so fileOrder[2] can only start after fileOrder[1], which is stalled.
        ASSERT_TRUE(openFolderPage(page, 1));
        const std::string name = "leaving" + std::to_string(n++);
        for (int i = 0; i < 3; ++i)
            writeLines(name + "/f" + std::to_string(i) + ".txt", 3 * B);
        const std::string root = dir.file(name);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        // The second file hangs, so the first is complete and the second partial when the page or
        // agent goes.
        ASSERT_TRUE(server.setFault(stallOf(fileOrder[1], 1)));
        sendPost(page, id, root);
        ASSERT_TRUE(waitForBlock(fileOrder[1], 2, 20000));

        if (row.quit) {
            // The hung transfer is cut, the workers end, and the last save is made before exit.
            EXPECT_EQ(agent.stop(8000), 0) << agent.err();
        } else {
            page.close();
        }
        const std::string db = databaseOf(root, id);
        // Waits up to 8 s for the saved progress: the first file complete and the second at one
        // block. On failure, the rows and the agent's stderr are printed.
        EXPECT_TRUE(eventually(
            [&] {
                try {
                    auto complete = foldertest::columnByRel(db, "complete");
                    auto lenSvr = foldertest::columnByRel(db, "lenSvr");
                    return complete[relOf(fileOrder[0])] == "1" && lenSvr[relOf(fileOrder[1])] == std::to_string(B);
                } catch (const std::exception&) {
                    return false;
                }
            },
            8000))
            << runCommand("sqlite3 '" + db + "' 'select pathRel,lenSvr,complete from files' 2>&1") << agent.err();
        // Nothing more is sent for a folder whose page or agent has gone.
        const size_t requests = server.report()["count"].asUInt();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(server.report()["count"].asUInt(), requests);
        EXPECT_TRUE(requestsOf(fileOrder[2]).empty());
        // The quit row is listed last: agent.stop ends the fixture agent that openFolderPage uses
        // for every row.
        ASSERT_TRUE(clearFaults());
    }
}

TEST_F(FolderUploadTest, ASecondCommandForARunningFolderIsRefusedOrIgnored)
{
    PageSession page;
    ASSERT_TRUE(openFolderPage(page, 1));
    for (int i = 0; i < 2; ++i)
        writeLines("twice/f" + std::to_string(i) + ".txt", 2 * B);
    const std::string root = dir.file("twice");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    // The first file hangs, so the upload is still running when the second commands arrive.
    ASSERT_TRUE(server.setFault(stallOf(fileOrder[0], 1)));
    sendPost(page, id, root);
    ASSERT_TRUE(waitForBlock(fileOrder[0], 2, 20000));
    // Neither a second upload (from this page or another) nor a scan of the same folder starts
    // meanwhile; a second upload is refused with a reason.
    sendPost(page, id, root);
    // The refusal must come as a post_error within 5 s, with "already" in msg.
    const auto refused = page.waitEvent(id, "post_error", 5000);
    ASSERT_TRUE(refused);
    EXPECT_NE((*refused)["msg"].asString().find("already"), std::string::npos) << *refused;
    // A second page on the same agent is refused the same way.
    PageSession other;
    ASSERT_TRUE(openFolderPage(other, 1));
    sendPost(other, id, root);
    const auto otherRefused = other.waitEvent(id, "post_error", 5000);
    ASSERT_TRUE(otherRefused);
    EXPECT_NE((*otherRefused)["msg"].asString().find("already"), std::string::npos) << *otherRefused;
    // Scan and hash commands for the running folder; the quiet check below proves they ended
    // nothing.
    page.send(command("scan_folder", id));
    page.send(command("check_folder", id));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Still the two requests from before: no second upload of the stalled file began.
    EXPECT_EQ(requestsOf(fileOrder[0]).size(), 2u);
    EXPECT_TRUE(fs::exists(databaseOf(root, id)));
    ASSERT_TRUE(clearFaults());
    page.send(PageSession::stopFile(id, true));
    ASSERT_EQ(page.waitFinal(id, kPostFinals, 10000).value_or(Json::Value())["name"].asString(), "post_stoped");
    // After the stop, no scan or hash final may follow within 800 ms.
    for (const auto& v : page.quiet(800))
        EXPECT_EQ(kScanFinals.count(v["name"].asString()) + kHashFinals.count(v["name"].asString()), 0u) << v;
    ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
    expectStoredWhole(root);
}

TEST_F(FolderUploadTest, WorkersRunSideBySideUpToTheirNumber)
{
    PageSession page;
    // Four workers for eight files.
    ASSERT_TRUE(openFolderPage(page, 4));
    for (int i = 0; i < 8; ++i)
        writeLines("parallel/f" + std::to_string(i) + ".txt", 3 * B);
    const std::string root = dir.file("parallel");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    // The second block of the first six files hangs: four workers hang with them, and no
    // fifth file may begin while they do.
    Json::Value rules(Json::objectValue);
    // Several fault rules go as one "faults" array.
    for (int i = 0; i < 6; ++i)
        rules["faults"].append(stallOf(fileOrder[static_cast<size_t>(i)], 1));
    ASSERT_TRUE(server.setFault(rules));
    sendPost(page, id, root);
    // Waits until four requests are active, then gives a fifth worker 500 ms to appear.
    ASSERT_TRUE(eventually([&] { return server.report()["active"].asInt() == 4; }, 20000))
        << server.report()["active"];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Json::Value during = server.report();
    EXPECT_EQ(during["active"].asInt(), 4);
    EXPECT_EQ(during["maxConcurrent"].asInt(), 4);
    // Files 4 to 7 must have no requests while the workers hang.
    for (size_t i = 4; i < 8; ++i)
        EXPECT_TRUE(requestsOf(fileOrder[i]).empty()) << i;

    page.send(PageSession::stopFile(id, true));
    ASSERT_EQ(page.waitFinal(id, kPostFinals, 10000).value_or(Json::Value())["name"].asString(), "post_stoped");
    ASSERT_TRUE(clearFaults());
    ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
    expectStoredWhole(root);
    // maxConcurrent is not reset here, so it covers both runs.
    EXPECT_LE(server.report()["maxConcurrent"].asInt(), 4);
}

TEST_F(FolderUploadTest, ADatabaseLockedForAMomentIsNotTakenForAFinishedFolder)
{
    PageSession page;
    ASSERT_TRUE(openFolderPage(page, 2));
    for (int i = 0; i < 3; ++i)
        writeLines("locked/f" + std::to_string(i) + ".txt", 2 * B);
    const std::string root = dir.file("locked");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    {
        // Another program holds the database while the upload is asked for.
        SQLite::Database other(databaseOf(root, id), SQLite::OPEN_READWRITE);
        // An exclusive transaction from another connection holds the database while the post is
        // sent; COMMIT and leaving the scope release it.
        other.exec("BEGIN EXCLUSIVE");
        sendPost(page, id, root);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        other.exec("COMMIT");
    }
    // The upload must still complete, with all three files.
    const auto end = page.waitFinal(id, kPostFinals, 30000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
    EXPECT_EQ((*end)["completes"].asInt(), 3);
    expectStoredWhole(root);
}

TEST_F(FolderUploadTest, KeptConnectionsAreReusedByEachWorkerAcrossItsFiles)
{
    const struct Row {
        const char* name;
        bool keep;
    } rows[] = {{"default: one connection per block", false}, {"kept connections", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the server's report per row, so counts and connections cover only that row.
        ASSERT_TRUE(server.setFault([] {
            Json::Value v(Json::objectValue);
            v["resetReport"] = true;
            return v;
        }()));
        Json::Value extra(Json::objectValue);
        if (row.keep)
            extra["KeepConnection"] = true;
        PageSession page;
        ASSERT_TRUE(openFolderPage(page, 2, extra));
        const std::string root = writeTree(row.keep ? "kept" : "plain");
        for (int i = 0; i < 6; ++i)
            writeLines(std::string(row.keep ? "kept" : "plain") + "/more/f" + std::to_string(i) + ".txt", B + i);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(postFolder(page, id, root)["name"].asString(), "post_complete");
        expectStoredWhole(root);

        const Json::Value report = server.report();
        const long long blocks = report["count"].asInt64();
        const long long connections = report["blockConnections"].asInt64();
        // 19 blocks over at most two connections shows reuse across files; the blocks > 10 check
        // keeps that meaningful.
        if (row.keep) {
            // Two workers: two connections at most, however many files and blocks.
            EXPECT_GE(connections, 1);
            EXPECT_LE(connections, 2);
            EXPECT_GT(blocks, 10);
        } else {
            // Without KeepConnection every block opens its own connection.
            EXPECT_EQ(connections, blocks);
            // A worker's next file goes on the handle of its last one, yet every block is still
            // an HTTP/1.0 request that ends its own connection.
            for (const auto& r : report["requests"]) {
                EXPECT_EQ(r["version"].asString(), "1.0");
                bool closes = false;
                for (const auto& line : r["head"])
                    closes = closes || line.asString() == "Connection: Close";
                EXPECT_TRUE(closes) << r["head"];
            }
        }
        // The page is closed before the next row opens its own.
        page.close();
    }
}

// A folder database that a scan of ours cannot have written is refused with code 2 and a
// reason, and nothing outside the folder is read or sent.
TEST_F(FolderUploadTest, APlantedOrDamagedDatabaseIsRefusedWithAReason)
{
    struct Row {
        const char* name;
        const char* phase;  // "post_folder" or "check_folder"
        // Changes the scanned folder's database (path db) into the planted or damaged one.
        std::function<void(const std::string& db, const std::string& root)> plant;
        const char* msgHas;
    };
    // The secret sits in the test directory, outside every scanned folder.
    const std::string secret = dir.write("secret.txt", "not for the server\n");
    // Returns a planter that inserts a files row with the given pathLoc and a fixed f_id.
    const auto addRow = [](const std::string& pathLoc) {
        return [pathLoc](const std::string& db, const std::string& root) {
            SQLite::Database d(db, SQLite::OPEN_READWRITE);
            SQLite::Statement ins(d, "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc) "
                                     "values('','','x',?,'x','x','0123456789abcdef0123456789abcdef',19)");
            // "<up>" becomes root + "/../secret.txt". Since root is the test directory's plantedN,
            // that path climbs to the same secret file.
            ins.bind(1, pathLoc == "<up>" ? root + "/../secret.txt" : pathLoc);
            ins.exec();
            // Root totals are raised to match the added row. 19 is the size of "not for the
            // server\n".
            d.exec("update root set fileCount=fileCount+1,lenLoc=lenLoc+19");
        };
    };
    const Row rows[] = {
        {"a row naming a file outside the folder", "post_folder", addRow(secret), "outside the folder"},
        {"a row climbing out with ..", "post_folder", addRow("<up>"), "outside the folder"},
        {"a row outside the folder, hashed", "check_folder", addRow(secret), "outside the folder"},
        {"no root row", "post_folder",
         [](const std::string& db, const std::string&) {
             // Removes the folder's root row.
             SQLite::Database(db, SQLite::OPEN_READWRITE).exec("delete from root");
         },
         "no root row"},
        {"the database path is a link to another folder's database", "post_folder",
         [this](const std::string& db, const std::string&) {
             // Scans a second folder, then replaces this folder's database with a symlink to that
             // folder's database. An ASSERT here returns only from the lambda.
             PageSession other;
             ASSERT_TRUE(openFolderPage(other, 1));
             dir.write("elsewhere/private.txt", "another folder's file\n");
             const std::string otherRoot = dir.file("elsewhere");
             const std::string otherId = addFolder(other, otherRoot);
             other.send(command("scan_folder", otherId));
             ASSERT_TRUE(other.waitFinal(otherId, kScanFinals, 10000));
             fs::remove(db);
             fs::create_symlink(databaseOf(otherRoot, otherId), db);
         },
         "cannot be read"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        ASSERT_TRUE(openFolderPage(page, 1));
        const std::string root = writeTree("planted" + std::to_string(n++));
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        row.plant(databaseOf(root, id), root);
        Json::Value cmd = command(row.phase, id);
        // pathLoc is added for both phases.
        cmd["pathLoc"] = root;
        page.send(cmd);
        // Waits on the upload or hash finals, by phase.
        const auto end = page.waitFinal(id, std::string(row.phase) == "post_folder" ? kPostFinals : kHashFinals, 20000);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
        // Every row expects code 2 and a msg containing the row's text.
        EXPECT_EQ((*end)["value"].asInt(), 2) << *end;
        EXPECT_NE((*end)["msg"].asString().find(row.msgHas), std::string::npos) << *end;
        // The planted f_id must never reach the server.
        EXPECT_TRUE(requestsOf("0123456789abcdef0123456789abcdef").empty());
        // No request may carry a pathLoc naming the secret or the other folder's file.
        for (const auto& r : server.report()["requests"])
            EXPECT_EQ(r["paths"]["pathLoc"].asString().find("secret"), std::string::npos) << r;
        for (const auto& r : server.report()["requests"])
            EXPECT_EQ(r["paths"]["pathLoc"].asString().find("private"), std::string::npos) << r;
    }
}

// An agent killed in the middle of a database write leaves a hot journal; the next upload
// rolls it back and the folder goes up whole.
TEST_F(FolderUploadTest, AHotJournalLeftByAKilledWriterIsRolledBackAndTheFolderUploads)
{
    PageSession page;
    ASSERT_TRUE(openFolderPage(page, 2));
    const std::string root = writeTree("journal");
    const std::string id = scan(page, root);
    ASSERT_FALSE(id.empty());
    // leaveHotJournal acts on the scanned folder's database before the upload starts.
    ASSERT_TRUE(leaveHotJournal(databaseOf(root, id)));
    const Json::Value end = postFolder(page, id, root);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    expectStoredWhole(root);
}

// Folder uploads of the whole agent run a few at a time (16, 12 for one page) and their
// workers stay within a bound (64);
// the rest wait their turn.
TEST_F(FolderUploadTest, ManyFoldersAtOnceStayWithinTheBounds)
{
    struct Row {
        const char* name;
        int folders;
        int threads;
        int most;  // concurrent block requests at most
    };
    const Row rows[] = {
        // One page holds its share of the folder slots.
        {"folder uploads of one page: 12 at once", 200, 1, TaskSlots::kFolderPerOwner},
        {"workers of all folders: 64 at once", 14, 10, 64},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(clearFaults());
        Json::Value reset(Json::objectValue);
        reset["resetReport"] = true;
        ASSERT_TRUE(server.setFault(reset));
        PageSession page;
        ASSERT_TRUE(openFolderPage(page, row.threads));
        std::vector<std::pair<std::string, std::string>> posted;  // id, root
        for (int f = 0; f < row.folders; ++f) {
            const std::string name = "many" + std::to_string(n) + "-" + std::to_string(f);
            // Each folder gets one file per worker, so every worker has a file to stall on.
            for (int i = 0; i < row.threads; ++i)
                dir.write(name + "/f" + std::to_string(i) + ".txt", "data " + std::to_string(i));
            const std::string id = scan(page, dir.file(name));
            ASSERT_FALSE(id.empty());
            posted.emplace_back(id, dir.file(name));
        }
        ++n;
        // The stall rule names no id.
        Json::Value stallAll(Json::objectValue);
        stallAll["mode"] = "stall";
        stallAll["count"] = 0;
        ASSERT_TRUE(server.setFault(stallAll));
        for (const auto& p : posted)
            sendPost(page, p.first, p.second);
        // Waits until the bound is reached, then 500 ms more, to see that it is never exceeded.
        ASSERT_TRUE(eventually([&] { return server.report()["active"].asInt() >= row.most; }, 20000))
            << server.report()["active"];
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LE(server.report()["maxConcurrent"].asInt(), row.most);
        // stopFile with tip false for every folder; clearing faults then frees the stalled
        // requests, and active must fall to 0.
        for (const auto& p : posted)
            page.send(PageSession::stopFile(p.first, false));
        ASSERT_TRUE(clearFaults());
        EXPECT_TRUE(eventually([&] { return server.report()["active"].asInt() == 0; }, 10000));
    }
}

// Scans and hashes take turns for the folder slots as uploads do: with more folders than one
// page may run at once, every phase still ends, and each gives its slot to the next.
TEST_F(FolderUploadTest, ScansAndHashesOfMoreFoldersThanSlotsAllEnd)
{
    PageSession page;
    ASSERT_TRUE(openFolderPage(page, 2));
    // Twice the per-page slots plus three, so the folders need at least three rounds of slots.
    const int folders = TaskSlots::kFolderPerOwner * 2 + 3;
    std::vector<std::string> ids;
    for (int f = 0; f < folders; ++f) {
        const std::string name = "turns" + std::to_string(f);
        dir.write(name + "/a.txt", "a " + std::to_string(f));
        dir.write(name + "/sub/b.txt", "b " + std::to_string(f));
        const std::string id = addFolder(page, dir.file(name));
        ASSERT_FALSE(id.empty());
        ids.push_back(id);
    }
    struct Phase {
        const char* command;
        // A reference to the global final sets, which outlive the loop.
        const std::set<std::string>& finals;
        const char* done;
    };
    for (const Phase& phase : {Phase{"scan_folder", kScanFinals, "scan_complete"},
                               Phase{"check_folder", kHashFinals, "md5_complete"}}) {
        SCOPED_TRACE(phase.command);
        // All commands of a phase are sent before any is awaited, so most folders must wait for a
        // slot.
        for (const auto& id : ids)
            page.send(command(phase.command, id));
        // Each folder's phase must end within 30 s with its done event.
        for (const auto& id : ids) {
            const auto end = page.waitFinal(id, phase.finals, 30000);
            ASSERT_TRUE(end) << id;
            EXPECT_EQ((*end)["name"].asString(), phase.done) << *end;
        }
    }
}
