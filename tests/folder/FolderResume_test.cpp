// A folder's files resume against the reference server only when they are what they were when
// their stored blocks were read; every case ends with each stored file compared to its source.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "../upload/UploadFixture.h"
#include "FolderFixture.h"

using namespace uploadtest;
using foldertest::addFolder;
using foldertest::command;
using foldertest::databaseOf;
using foldertest::kPostFinals;
using foldertest::kScanFinals;
namespace fs = boost::filesystem;

namespace {

constexpr long long B = 65536;

class FolderResumeTest : public UploadTest {
protected:
    bool openFolderPage(PageSession& page, AgentProcess* to = nullptr, int threads = 1)
    {
        Json::Value extra(Json::objectValue);
        extra["RangeSize"] = std::to_string(B);
        extra["FolderThread"] = threads;
        extra["ProcSaveTm"] = 1;
        return page.open((to ? to : &agent)->port(), config(extra));
    }
    // Adds and scans; fills ids (pathRel -> file id). The folder's id, "" on failure.
    std::string scan(PageSession& page, const std::string& root)
    {
        const std::string id = addFolder(page, root);
        page.send(command("scan_folder", id));
        const auto done = page.waitFinal(id, kScanFinals, 20000);
        if (!done || (*done)["name"].asString() != "scan_complete")
            return std::string();
        ids.clear();
        order.clear();
        for (const auto& f : (*done)["files"]) {
            ids[f["pathRel"].asString()] = f["id"].asString();
            order.push_back(f["pathRel"].asString());
        }
        return id;
    }
    Json::Value post(PageSession& page, const std::string& id, const std::string& root, int timeoutMs = 30000)
    {
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
        return page.waitFinal(id, kPostFinals, timeoutMs).value_or(Json::Value());
    }
    Json::Value rule(const char* mode, const std::string& fileId, int blockIndex)
    {
        Json::Value r(Json::objectValue);
        r["mode"] = mode;
        r["id"] = fileId;
        r["blockIndex"] = blockIndex;
        return r;
    }
    void expectStoredWhole(const std::string& root)
    {
        for (const auto& kv : ids) {
            SCOPED_TRACE(kv.first);
            EXPECT_TRUE(storedCopyMatches(root + "/" + kv.first, kv.second));
        }
    }
    // The first block index of the requests after the first `before` ones of a file.
    std::string firstBlockAfter(const std::string& fileId, size_t before)
    {
        const auto requests = requestsOf(fileId);
        return requests.size() > before ? header(requests[before], "blockIndex") : std::string();
    }
    static void append(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    }
    static void touchLater(const std::string& path) { fs::last_write_time(path, fs::last_write_time(path) + 10); }

    std::map<std::string, std::string> ids;
    std::vector<std::string> order;  // pathRel in the database's row order
};

}  // namespace

// The file's second and third blocks are stored, the run is stopped, the file is changed (or
// not), and the folder is posted again.
TEST_F(FolderResumeTest, AChildResumesOnlyWhenItIsWhatItWas)
{
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* resumesAt;  // 1-based block index of the second run's first request
    };
    const auto sameSize = [](const std::string& path) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write("CHANGED", 7);  // inside the blocks already stored
        f.close();
        touchLater(path);
    };
    const auto grow = [](const std::string& path) { append(path, std::string(3 * B / 2, 'g')); };
    const auto cut = [](const std::string& path) {
        fs::resize_file(path, B + 10);
        touchLater(path);
    };
    const auto replace = [this](const std::string& path) {
        const std::string fresh = dir.write("fresh.tmp", std::string(fs::file_size(path), 'r'));
        fs::rename(fresh, path);
        touchLater(path);
    };
    const auto readOnly = [](const std::string& path) { (void)TempDir::readAll(path); };
    const Row rows[] = {
        {"changed with the same size", sameSize, "1"},
        {"grown between runs", grow, "1"},
        {"cut", cut, "1"},
        {"replaced", replace, "1"},
        {"read but unchanged", readOnly, "3"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        ASSERT_TRUE(openFolderPage(page));
        const std::string root = dir.file("case" + std::to_string(n++));
        writeLines(fs::path(root).filename().string() + "/f.txt", 5 * B + 100);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        const std::string file = root + "/f.txt";
        const std::string fileId = ids["f.txt"];
        ASSERT_TRUE(server.setFault(rule("stall", fileId, 2)));
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
        ASSERT_TRUE(waitForBlock(fileId, 3));
        page.send(command("stop_file", id));
        const auto stopped = page.waitFinal(id, kPostFinals, 10000);
        ASSERT_TRUE(stopped);
        ASSERT_EQ((*stopped)["name"].asString(), "post_stoped") << *stopped;
        ASSERT_TRUE(clearFaults());
        row.change(file);

        const size_t before = requestsOf(fileId).size();
        const Json::Value end = post(page, id, root);
        EXPECT_EQ(end["name"].asString(), "post_complete") << end;
        EXPECT_EQ(firstBlockAfter(fileId, before), row.resumesAt);
        expectStoredWhole(root);
    }
}

// Every block is stored and saved, but the run ended before the file counted complete (as a kill
// between the last save and the completion leaves it): unchanged, nothing is sent again.
TEST_F(FolderResumeTest, AChildSavedAtItsFullLengthIsNotSentAgainUnlessItChanged)
{
    for (const bool touched : {false, true}) {
        SCOPED_TRACE(touched ? "touched since" : "unchanged");
        PageSession page;
        ASSERT_TRUE(openFolderPage(page));
        const std::string root = dir.file(touched ? "full-touched" : "full");
        writeLines(fs::path(root).filename().string() + "/a.txt", 2 * B + 7);
        writeLines(fs::path(root).filename().string() + "/b.txt", 2 * B);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        // The first file is sent whole by the one worker; the second hangs and the run is stopped.
        ASSERT_EQ(order.size(), 2u);
        const std::string whole = order[0], hung = order[1];
        ASSERT_TRUE(server.setFault(rule("stall", ids[hung], 0)));
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
        ASSERT_TRUE(waitForBlock(ids[hung], 1));
        page.send(command("stop_file", id));
        ASSERT_TRUE(page.waitFinal(id, kPostFinals, 10000));
        ASSERT_TRUE(clearFaults());
        {
            SQLite::Database db(databaseOf(root, id), SQLite::OPEN_READWRITE);
            SQLite::Statement row(db, "select id,lenSvr,lenLoc from files where pathRel=?");
            row.bind(1, whole);
            ASSERT_TRUE(row.executeStep());
            ASSERT_EQ(row.getColumn(1).getInt64(), row.getColumn(2).getInt64());
            struct stat st {};
            ASSERT_EQ(::stat((root + "/" + whole).c_str(), &st), 0);
            SQLite::Statement reopen(db, "update files set complete=0 where pathRel=?");
            reopen.bind(1, whole);
            reopen.exec();
            SQLite::Statement stamp(db, "insert or replace into fileStamps(id,lenFile,timeFile) values(?,?,?)");
            stamp.bind(1, row.getColumn(0).getInt());
            stamp.bind(2, static_cast<int64_t>(st.st_size));
            stamp.bind(3, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            stamp.exec();
        }
        if (touched)
            touchLater(root + "/" + whole);
        const size_t before = requestsOf(ids[whole]).size();
        const Json::Value end = post(page, id, root);
        EXPECT_EQ(end["name"].asString(), "post_complete") << end;
        EXPECT_EQ(end["completes"].asInt(), 2) << end;
        EXPECT_EQ(firstBlockAfter(ids[whole], before), touched ? "1" : "");
        expectStoredWhole(root);
    }
}

// A file that grows while its blocks are sent is sent again from its first block, once; one that
// changes again ends the run with a "post_error" saying so.
TEST_F(FolderResumeTest, AChildThatGrowsDuringItsUploadIsSentAgainOnce)
{
    for (const int changes : {1, 2}) {
        SCOPED_TRACE(changes == 1 ? "grows once" : "keeps growing");
        PageSession page;
        ASSERT_TRUE(openFolderPage(page));
        const std::string root = dir.file("growing" + std::to_string(changes));
        writeLines(fs::path(root).filename().string() + "/log.txt", 4 * B);
        const std::string id = scan(page, root);
        ASSERT_FALSE(id.empty());
        const std::string fileId = ids["log.txt"];
        Json::Value delay = rule("delay", fileId, 1);
        delay["ms"] = 600;
        delay["count"] = changes;
        ASSERT_TRUE(server.setFault(delay));
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
        for (int i = 0; i < changes; ++i) {
            // Each attempt's second block waits: the file grows meanwhile.
            ASSERT_TRUE(eventually(
                [&] {
                    int seen = 0;
                    for (const auto& r : requestsOf(fileId))
                        seen += header(r, "blockIndex") == "2";
                    return seen > i;
                },
                10000));
            append(root + "/log.txt", "one more line written while the upload runs\n");
        }
        const auto end = page.waitFinal(id, kPostFinals, 30000);
        ASSERT_TRUE(end);
        if (changes == 1) {
            EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
            expectStoredWhole(root);
        } else {
            EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
            EXPECT_NE((*end)["msg"].asString().find("kept changing"), std::string::npos) << *end;
            EXPECT_EQ((*end)["blockSize"].asInt64(), B) << *end;
        }
        ASSERT_TRUE(clearFaults());
    }
}

// The agent is killed at random moments during "post_folder" and started again; a folder that
// completes between kills is checked and scanned anew, and the last round runs to its end.
// Every stored file must then be its source. KILL_ROUNDS sets how many kills (a few in the
// suite; a thousand by hand).
TEST_F(FolderResumeTest, KilledAnywhereDuringPostFolderTheCopiesEndWhole)
{
    const char* roundsText = std::getenv("KILL_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
    const std::string root = dir.file("killed");
    for (int i = 0; i < 5; ++i)
        writeLines("killed/f" + std::to_string(i) + ".txt", (i + 2) * B + 13 * i);
    writeLines("killed/sub/g.txt", 3 * B + 1);
    agent.stop();
    // Every block is answered a little late, so the kills land everywhere in a run.
    Json::Value slow(Json::objectValue);
    slow["mode"] = "delay";
    slow["ms"] = 60;
    slow["count"] = 100000000;
    ASSERT_TRUE(server.setFault(slow));
    std::mt19937 random(std::random_device{}());
    std::string id;
    int completed = 0;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        AgentProcess current;
        current.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
        ASSERT_TRUE(current.start()) << current.err();
        PageSession page;
        ASSERT_TRUE(openFolderPage(page, &current, 2));
        if (id.empty()) {
            id = scan(page, root);
            ASSERT_FALSE(id.empty());
        }
        Json::Value cmd = command("post_folder", id);
        cmd["pathLoc"] = root;
        page.send(cmd);
        const bool last = round == rounds;
        const int waitMs = last ? 60000 : std::uniform_int_distribution<int>(30, 900)(random);
        const auto end = page.waitFinal(id, kPostFinals, waitMs);
        if (last) {
            ASSERT_TRUE(end) << current.err();
        }
        if (end) {
            ASSERT_EQ((*end)["name"].asString(), "post_complete") << *end << current.err();
            expectStoredWhole(root);
            EXPECT_FALSE(fs::exists(databaseOf(root, id)));
            ++completed;
            id.clear();  // the next round scans anew and is killed again
        }
        if (!last) {
            const pid_t pid = current.child().pid();
            current.kill();
            removeSharedMemoryOf(pid);
        }
    }
    ASSERT_TRUE(clearFaults());
    EXPECT_GE(completed, 1);
}
