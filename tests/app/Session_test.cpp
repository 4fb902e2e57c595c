// Session settings, file records and heartbeat, through the real agent.
#include <gtest/gtest.h>

#include <regex>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
// Crypto++ puts MD5 in its Weak namespace, which its md5.h header only exposes when this macro is
// already defined, so the define has to come before that include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "AgentProcess.h"
#include "PageSession.h"
#include "TempDir.h"
#include "WsClient.h"

namespace {

const char* const kPageKey = "TESTPAGEKEY12345";

// Returns the MD5 of text as lowercase hex (the false passed to HexEncoder), 32 characters. The
// Crypto++ pipeline owns the filters it is handed, so none of the new'd objects is freed here.
std::string md5Hex(const std::string& text)
{
    CryptoPP::Weak::MD5 md5;
    std::string out;
    CryptoPP::StringSource(text, true,
                           new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false)));
    return out;
}

// Each test gets a fresh agent that knows kPageKey from its environment. The page is connected and
// past the agent's greeting before the body runs, so the body's first message is the session's
// first command. setEnv must come before start, or the agent starts without the key.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
        ASSERT_TRUE(agent.start()) << agent.err();
        ASSERT_TRUE(page.connect(agent.port()));
        ASSERT_TRUE(page.waitFor("load_complete_edge", 5000));
    }
    // Only sends; the caller reads whatever answer comes.
    void init(const Json::Value& config)
    {
        Json::Value cmd(Json::objectValue);
        cmd["name"] = "init";
        cmd["config"] = config;
        page.sendJson(cmd);
    }
    // Waits up to five seconds for the open_files answer and returns its first file record, or a
    // null Json::Value if nothing came.
    Json::Value addFile(const std::string& path)
    {
        Json::Value cmd(Json::objectValue);
        cmd["name"] = "add_file";
        cmd["pathLoc"] = path;
        page.sendJson(cmd);
        auto reply = page.waitFor("open_files", 5000);
        return reply ? (*reply)["files"][0] : Json::Value();
    }

    TempDir dir;
    // Verbose: every received message is logged, and keys must not show in those lines.
    AgentProcess agent{{"--verbose"}};
    WsClient page;
};

}  // namespace

// Only the first init gets load_complete; a second one is met with silence for the whole 700 ms
// window.
TEST_F(Session, InitIsAnsweredOnceAndOnlyAsFirstCommand)
{
    Json::Value config(Json::objectValue);
    config["UrlPost"] = "http://127.0.0.1:1/up";
    init(config);
    EXPECT_EQ(page.next(5000).value_or(""),
              "{\"browser\":\"edge\",\"name\":\"load_complete\",\"version\":\"2,7,122,25521\"}\n");
    init(config);
    EXPECT_FALSE(page.next(700).has_value());
}

// An empty config still counts as the one init, so the later init carrying RangeSize gets no
// answer at all.
TEST_F(Session, EmptyConfigConfiguresNothingAndUsesUpTheFirstCommand)
{
    init(Json::Value(Json::objectValue));
    Json::Value config(Json::objectValue);
    config["RangeSize"] = "2048";
    init(config);
    EXPECT_FALSE(page.next(700).has_value());
}

// KeepAlive time 1 asks for beats a second apart. Each beat's timePre must equal the timeCur of
// the beat before it; the first beat's timePre is not checked.
TEST_F(Session, HeartbeatChainsItsTimes)
{
    Json::Value config(Json::objectValue);
    config["KeepAlive"]["time"] = 1;
    init(config);
    ASSERT_TRUE(page.waitFor("load_complete", 5000));
    // Date and time to the second, with no fraction and no zone.
    const std::regex iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$");
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        auto beat = page.waitFor("keep_alive", 5000);
        ASSERT_TRUE(beat) << "heartbeat " << i;
        const std::string pre = (*beat)["timePre"].asString(), cur = (*beat)["timeCur"].asString();
        EXPECT_TRUE(std::regex_match(cur, iso)) << cur;
        if (!previous.empty()) {
            EXPECT_EQ(pre, previous);
        }
        previous = cur;
    }
}

TEST_F(Session, AddFileDescribesTheRecord)
{
    const std::string path = dir.writePattern("data.bin", 2500000);
    const Json::Value f = addFile(path);
    ASSERT_TRUE(f.isObject());
    // The expected numbers fit a 16-byte overhead per block: 1048576 + 16 = 1048592, and 2500000
    // bytes take three blocks (two full ones plus 402848 bytes), so 2500000 + 3 × 16 = 2500048.
    // sizeLoc is 2500000 / 1048576 ≈ 2.38.
    EXPECT_EQ(f["blockSizeSec"].asInt(), 1048592);
    EXPECT_EQ(f["lenLocSec"].asInt64(), 2500048);
    EXPECT_EQ(f["lenLoc"].asInt64(), 2500000);
    EXPECT_EQ(f["blockSize"].asInt(), 1048576);
    EXPECT_EQ(f["nameLoc"].asString(), "data.bin");
    EXPECT_EQ(f["ext"].asString(), ".bin");
    EXPECT_EQ(f["sizeLoc"].asString(), "2.38MB");
    // Empty because this session's init asked for no tokens.
    EXPECT_EQ(f["token"].asString(), "");
    EXPECT_EQ(f["duration"].asString(), "00:00:00");
    EXPECT_FALSE(f.isMember("fields"));
    // 32 hex digits with a 4 as the 13th, the shape of a version-4 UUID written without dashes.
    EXPECT_TRUE(std::regex_match(f["id"].asString(), std::regex("^[0-9a-f]{12}4[0-9a-f]{19}$"))) << f["id"].asString();

    // A path that is missing, or a folder, is answered with the reason instead of a record.
    for (const std::string& path : {dir.file("nope.bin"), dir.path()}) {
        SCOPED_TRACE(path);
        Json::Value missing(Json::objectValue);
        missing["name"] = "add_file";
        missing["pathLoc"] = path;
        page.sendJson(missing);
        const auto text = page.next(5000);
        ASSERT_TRUE(text.has_value());
        const Json::Value answer = parseJson(*text);
        EXPECT_EQ(answer["name"].asString(), "add_file_error");
        EXPECT_EQ(answer["path"].asString(), path);
        EXPECT_FALSE(answer["msg"].asString().empty());
    }
    // Both error answers were read above; nothing else may follow them.
    EXPECT_FALSE(page.next(700).has_value());
}

TEST_F(Session, TokensProveTheSessionKey)
{
    const std::string sessionKey = "0123456789abcdef";
    Json::Value config(Json::objectValue);
    config["security"]["token"] = true;
    // The session key travels encrypted under the page key, the one the agent got from its
    // environment.
    config["security"]["key"] = encryptForPage(sessionKey, kPageKey);
    init(config);
    ASSERT_TRUE(page.waitFor("load_complete", 5000));

    const Json::Value f = addFile(dir.writePattern("token.txt", 10));
    const std::string token = f["token"].asString();
    EXPECT_EQ(token.size(), 44u);
    // The agent proves it holds the session key: the token must be the session-key encryption of
    // the MD5 of the record's id, the file name and "init", exactly as computed here.
    EXPECT_EQ(token, encryptForPage(md5Hex(f["id"].asString() + "token.txt" + "init"), sessionKey));
    // The verbose log shows every received message, so these checks catch a key being written out.
    EXPECT_EQ(agent.log().find(sessionKey), std::string::npos);
    EXPECT_EQ(agent.log().find(kPageKey), std::string::npos);
}

TEST_F(Session, MediaDuration)
{
    // By these cases, durations are cut to whole seconds (3.5 s gives 00:00:03, not 04), found
    // only for a lowercase .mp3 or .mp4 name, and taken from the name rather than the contents.
    const struct {
        const char* fixture;
        const char* name;
        const char* duration;
    } cases[] = {
        {"tone-6.05s.mp3", "a.mp3", "00:00:06"},
        {"tone-3.5s.mp4", "b.mp4", "00:00:03"},
        {"tone-3.5s.mp4", "c.MP4", "00:00:00"},
        {"tone-6.05s.mp3", "d.txt", "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, TempDir::readAll(std::string(FIXTURES_DIR) + "/" + c.fixture));
        EXPECT_EQ(addFile(path)["duration"].asString(), c.duration);
    }
}

TEST_F(Session, AddFolderByPath)
{
    dir.write("photos/a.jpg", "x");
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "add_folder";
    cmd["pathLoc"] = dir.file("missing");
    page.sendJson(cmd);
    // Unlike add_file_error, this answer carries no msg member, and the whole line is compared.
    EXPECT_EQ(page.next(5000).value_or(""),
              "{\"name\":\"add_folder_error\",\"path\":\"" + dir.file("missing") + "\"}\n");

    cmd["pathLoc"] = dir.file("photos");
    cmd["fields"]["album"] = "summer";
    page.sendJson(cmd);
    auto reply = page.waitFor("open_folders", 5000);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["folders"].size(), 1u);
    const Json::Value folder = (*reply)["folders"][0];
    // getMemberNames comes out in sorted order, so this pins the folder record to exactly these
    // five members.
    EXPECT_EQ(folder.getMemberNames(), (std::vector<std::string>{"fields", "id", "nameLoc", "pathLoc", "token"}));
    EXPECT_EQ(folder["nameLoc"].asString(), "photos");
    EXPECT_EQ(folder["fields"]["album"].asString(), "summer");

    // An empty path and a del_folder for the folder just added must both go unanswered.
    cmd["pathLoc"] = "";
    page.sendJson(cmd);
    Json::Value del(Json::objectValue);
    del["name"] = "del_folder";
    del["id"] = folder["id"];
    page.sendJson(del);
    EXPECT_FALSE(page.next(700).has_value());
}
