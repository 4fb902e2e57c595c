// Resumes that must never leave the server with the wrong bytes: files that change between or
// during runs, resume points the page claims, progress files that are damaged, planted or
// linked, agents killed at any moment, and saves that cannot be written.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include "UploadFixture.h"
#include "component/JsonTool.h"

using namespace uploadtest;
namespace fs = boost::filesystem;

namespace {

constexpr long long kBlock = 1048576;

Json::Value stall(int blockIndex)
{
    Json::Value rule(Json::objectValue);
    rule["mode"] = "stall";
    rule["blockIndex"] = blockIndex;
    return rule;
}

class ResumeTest : public UploadTest {
protected:
    // Posts, lets the second block hang, stops with the tip and waits for "post_stoped": the
    // progress file then holds one block.
    void stopAfterFirstBlock(PageSession& page, const std::string& id, const std::string& path)
    {
        ASSERT_TRUE(fault(id, stall(1)));
        page.send(PageSession::postFile(id, path));
        ASSERT_TRUE(waitForBlock(id, 2));
        page.send(PageSession::stopFile(id, true));
        const auto end = page.waitFinal(id, kFinals, 10000);
        ASSERT_TRUE(end);
        ASSERT_EQ((*end)["name"].asString(), "post_stoped") << *end;
        ASSERT_TRUE(clearFaults());
    }
    static std::string read(const std::string& path) { return TempDir::readAll(path); }
};

// Moves a file's modification time, so a rewrite within the same clock tick still shows.
void touchLater(const std::string& path)
{
    fs::last_write_time(path, fs::last_write_time(path) + 10);
}

}  // namespace

TEST_F(ResumeTest, AChangedFileStartsOverAndTheServerEndsWithTheCurrentBytes)
{
    struct Row {
        const char* name;
        // What happens to the file while its second block hangs (during) or after the stop.
        std::function<void(const std::string&)> change;
        bool during;
    };
    const auto cut = [](const std::string& path) {
        fs::resize_file(path, 1500000);
        touchLater(path);
    };
    const auto replace = [this](const std::string& path) {
        dir.write(fs::path(path).filename().string(), std::string(2500000, 'z'));
        touchLater(path);
    };
    const Row rows[] = {
        {"cut short during the upload", cut, true},
        {"cut short between runs", cut, false},
        {"replaced by another of the same size", replace, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        ASSERT_TRUE(openPage(page));
        const std::string id = newRecordId();
        const std::string path = dir.writePattern("changed" + std::to_string(n++) + ".bin", 2500000);
        if (row.during) {
            ASSERT_TRUE(fault(id, stall(1)));
            page.send(PageSession::postFile(id, path));
            ASSERT_TRUE(waitForBlock(id, 2));
            row.change(path);
            page.send(PageSession::stopFile(id, true));
            ASSERT_TRUE(page.waitFinal(id, kFinals, 10000));
            ASSERT_TRUE(clearFaults());
        } else {
            stopAfterFirstBlock(page, id, path);
            row.change(path);
        }
        const size_t before = requestsOf(id).size();
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        const auto requests = requestsOf(id);
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(header(requests[before], "blockIndex"), "1");  // started over
        EXPECT_TRUE(storedCopyMatches(path, id));
    }
}

TEST_F(ResumeTest, AResumePointTheServerCannotHoldStartsOver)
{
    const long long size = 2500000;
    const struct {
        const char* name;
        long long lenSvr;
    } rows[] = {{"at the length", size}, {"past the length", size + 1}, {"far past the length", 1LL << 40}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        ASSERT_TRUE(openPage(page));
        const std::string id = newRecordId();
        const std::string path = dir.writePattern("claimed" + std::to_string(n++) + ".bin", size);
        Json::Value extra(Json::objectValue);
        extra["lenSvr"] = static_cast<Json::Int64>(row.lenSvr);
        EXPECT_EQ(postAndWait(page, id, path, extra)["name"].asString(), "post_complete");
        EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_TRUE(storedCopyMatches(path, id));
    }
}

TEST_F(ResumeTest, AProgressFileThatIsNotThisFilesOwnIsIgnored)
{
    const std::string other = dir.writePattern("someone-else.bin", 300000);
    const auto planted = [&](const std::string& members) { return "{" + members + "}"; };
    int n = 0;
    for (const char* members : {R"("lenSvr":"abc")", R"("lenSvr":12345678901234567890)", R"("fields":[1,2])",
                                R"("blockSize":"99999999999")", R"("lenLoc":-5)", R"("pathSvr":{"a":1})",
                                "not json at all", "OTHER"}) {
        SCOPED_TRACE(members);
        PageSession page;
        ASSERT_TRUE(openPage(page));
        const std::string id = newRecordId();
        const std::string path = dir.writePattern("planted" + std::to_string(n++) + ".bin", 2500000);
        Json::Value own(Json::objectValue);
        std::string text;
        if (std::string(members) == "OTHER") {
            // A progress file naming another file: the agent must not upload that one.
            Json::Value v(Json::objectValue);
            v["pathLoc"] = other;
            v["lenSvr"] = 0;
            text = JsonTool::toString(v);
        } else if (std::string(members) == "not json at all") {
            text = members;
        } else {
            text = planted(std::string("\"pathLoc\":") + JsonTool::toString(Json::Value(path)) + "," + members);
        }
        dir.write(fs::path(progressFileOf(path, id)).filename().string(), text);
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_TRUE(storedCopyMatches(path, id));
        EXPECT_NE(agent.err().find("ignored"), std::string::npos);
    }
}

TEST_F(ResumeTest, SavesReplaceTheProgressFileWithoutFollowingALinkAndKeepItPrivate)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("linked.bin", 2500000);
    const std::string target = dir.write("target.txt", "must stay as it is");
    const std::string progress = progressFileOf(path, id);
    fs::create_directories(fs::path(progress).parent_path());
    fs::create_symlink(target, progress);

    stopAfterFirstBlock(page, id, path);
    EXPECT_EQ(read(target), "must stay as it is");
    EXPECT_FALSE(fs::is_symlink(progress));
    struct stat st {};
    ASSERT_EQ(::stat(progress.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(parseJson(read(progress))["lenSvr"].asInt64(), kBlock);

    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "2", "3"}));
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_EQ(read(target), "must stay as it is");
    EXPECT_FALSE(fs::exists(progress));
    // No temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

// Kills the agent at random moments of an upload slowed by the server, starts it again and
// posts again, with what the page last heard or with nothing. KILL_ROUNDS sets how many kills
// (a few by default; a thousand by hand).
TEST_F(ResumeTest, AKilledAgentResendsAtMostOneSaveIntervalAndTheCopyEndsWhole)
{
    const char* roundsText = std::getenv("KILL_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
    constexpr long long B = 65536;
    constexpr int kBlocks = 160;
    constexpr int kDelayMs = 25;
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("killed-anywhere.bin", kBlocks * B - 1000);
    const std::string progress = progressFileOf(path, id);
    Json::Value slow(Json::objectValue);
    slow["mode"] = "delay";
    slow["ms"] = kDelayMs;
    slow["count"] = 0;
    ASSERT_TRUE(server.setFault(slow));
    Json::Value settings(Json::objectValue);
    settings["RangeSize"] = std::to_string(B);
    settings["ProcSaveTm"] = 1;

    std::mt19937 random(12345);
    long long pageKnows = -1;
    std::set<std::string> lastRound;  // block indexes the previous run had stored
    std::unique_ptr<AgentProcess> current;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        current = std::make_unique<AgentProcess>();
        current->setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
        ASSERT_TRUE(current->start()) << current->err();
        PageSession page;
        ASSERT_TRUE(openPage(page, settings, current.get()));
        Json::Value extra(Json::objectValue);
        if (pageKnows >= 0 && round % 2 == 1)
            extra["lenSvr"] = static_cast<Json::Int64>(pageKnows);
        const size_t before = requestsOf(id).size();
        page.send(PageSession::postFile(id, path, extra));

        if (round == rounds) {
            const auto end = page.waitFinal(id, kFinals, 60000);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
        } else {
            // Somewhere in the first three seconds, listening to what the page would hear.
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 3000)(random));
            while (std::chrono::steady_clock::now() < deadline) {
                const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now())
                                                      .count());
                const auto tick = page.waitEvent(id, "post_process", std::max(1, left));
                if (tick)
                    pageKnows = (*tick)["lenSvr"].asInt64();
            }
            const pid_t pid = current->child().pid();
            current->kill();
            removeSharedMemoryOf(pid);
            // Whatever moment the kill hit, the progress file is absent or whole.
            if (fs::exists(progress)) {
                const Json::Value saved = parseJson(TempDir::readAll(progress));
                EXPECT_TRUE(saved.isObject()) << TempDir::readAll(progress);
            }
        }

        // Blocks the previous run stored and this one sent again: at most what one save
        // interval, and the tick that notices it, can send.
        const auto requests = requestsOf(id);
        int again = 0;
        std::set<std::string> thisRound;
        for (size_t i = before; i < requests.size(); ++i) {
            again += static_cast<int>(lastRound.count(header(requests[i], "blockIndex")));
            if (requests[i]["stored"].asBool())
                thisRound.insert(header(requests[i], "blockIndex"));
        }
        EXPECT_LE(again, 2 * 1000 / kDelayMs + 2) << current->err();
        lastRound = std::move(thisRound);
    }
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_FALSE(fs::exists(progress));
}

namespace {

// A small memory file system mounted for one test; unmounted (lazily, should a file still be
// open) whatever happens.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : m_path(path)
    {
        fs::create_directories(path);
        m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    // Writes until the file system refuses.
    void fill() const
    {
        FILE* f = std::fopen((m_path + "/filler").c_str(), "wb");
        if (!f)
            return;
        const std::string chunk(4096, 'f');
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

}  // namespace

TEST_F(ResumeTest, AFullDiskNeitherStopsTheUploadNorDamagesTheOldProgressFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // The state folder is where progress files go: that is the disk that fills up.
    SmallDisk disk(TempDir::stateRoot());
    if (!disk.mounted())
        GTEST_SKIP() << "this machine does not let tests mount a file system";
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("full.bin", 2500000);
    stopAfterFirstBlock(page, id, path);
    const std::string progress = progressFileOf(path, id);
    const std::string saved = read(progress);
    ASSERT_FALSE(saved.empty());

    disk.fill();
    stopAfterFirstBlock(page, id, path);  // the save fails for want of space
    EXPECT_EQ(read(progress), saved);
    EXPECT_NE(agent.err().find("Saving the progress"), std::string::npos);
    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    EXPECT_TRUE(storedCopyMatches(path, id));
}

namespace {

// A folder that nobody may write, root included: a read-only bind mount of itself where the
// tests may mount, its permissions otherwise. Writable again (and unmounted) when it goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path) : m_path(path)
    {
        if (::geteuid() == 0 && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
            if (!m_mounted)
                ::umount2(path.c_str(), MNT_DETACH);
        }
        if (!m_mounted)
            fs::permissions(path, fs::perms(0555));
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        else
            fs::permissions(m_path, fs::owner_all);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Whether the agent (of this user) really cannot write there.
    bool holds() const { return m_mounted || ::geteuid() != 0; }

private:
    std::string m_path;
    bool m_mounted = false;
};

}  // namespace

// The progress of a file in a folder the agent cannot write lives in the state folder: a
// stopped upload resumes where it stopped. A progress file an earlier version left there
// cannot be moved away; it is left as it is and not taken.
TEST_F(ResumeTest, AReadOnlyFolderResumesAndKeepsItsOldProgressFile)
{
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("readonly/file.bin", 2500000);
    const std::string progress = dir.write("readonly/" + fs::path(besideFileOf(path, id)).filename().string(),
                                           "{\"note\":\"an older save\"}");
    const ReadOnlyFolder readOnly(dir.file("readonly"));
    if (!readOnly.holds())
        GTEST_SKIP() << "as root without mounts nothing is read-only";

    PageSession page;
    ASSERT_TRUE(openPage(page));
    stopAfterFirstBlock(page, id, path);
    EXPECT_EQ(progressOf(path, id)["lenSvr"].asInt64(), kBlock) << "no progress was saved";
    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    // Blocks 1 and 2 of the first run, then 2 and 3: block 1 is not sent again.
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "2", "3"}));
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_EQ(read(progress), "{\"note\":\"an older save\"}");
}
