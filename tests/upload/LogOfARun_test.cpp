// What the log says about a scripted run: one line per event a person cares about, in order,
// and none of the WebSocket library's lines unless --verbose asks for them.
#include <iterator>
#include <regex>
#include <sstream>

#include "AgentVersion.h"
#include "UploadFixture.h"

using namespace uploadtest;

namespace {

// The entries of a log file: "<date> <time> [<level>] <text>", a text may run over lines.
struct Entry {
    // Runs agents that each have a state folder of their own and checks their log files. entriesOf
    // splits a log into entries at each time-stamp head and joins continuation lines to the entry
    // before. OwnLogAgent points XDG_STATE_HOME at a temporary folder so its log holds only that
    // agent's lines. quoted escapes regex metacharacters so paths and the version match literally.
    // One test compares every entry of a scripted run, in order and by level, with a fixed list of
    // patterns; the other checks that library lines and debug messages appear only with --verbose.
    std::string level, text;
};

std::vector<Entry> entriesOf(const std::string& log)
{
    // Group 1 captures the level and group 2 the first line of the text.
    static const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[([a-z]+)\] (.*)$)");
    std::vector<Entry> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, head))
            out.push_back({m[1], m[2]});
        else if (!out.empty())
            out.back().text += "\n" + line;
    }
    return out;
}

// An agent whose state folder, and so its log file, is its own: the test binary's agents share
// one otherwise.
struct OwnLogAgent {
    explicit OwnLogAgent(const TempDir& dir, const std::string& name, std::vector<std::string> args = {})
        : state(dir.file(name)), agent(std::move(args))
    {
        // Both variables go to the agent's environment; the file log() reads sits under this
        // XDG_STATE_HOME, in upload-agent/agent.log.
        agent.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey, "XDG_STATE_HOME=" + state});
    }
    std::string log() const { return TempDir::readAll(state + "/upload-agent/agent.log"); }
    std::string state;
    AgentProcess agent;
};

// Prefixes each character that regex treats specially with a backslash, since $& is the matched
// character; for example, a.bin becomes a\.bin.
std::string quoted(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

}  // namespace

TEST_F(UploadTest, TheLogSaysWhatHappenedOneLineEach)
{
    const std::string done = dir.writePattern("done.bin", 1500000);
    const std::string failing = dir.writePattern("failing.bin", 1500000);
    const std::string failingId = newRecordId();
    OwnLogAgent own(dir, "state");
    AgentProcess& agent = own.agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        PageSession page;
        ASSERT_TRUE(openPage(page, Json::Value(Json::objectValue), &agent));
        const std::string hashed = newRecordId();
        page.send(PageSession::checkFile(hashed, done));
        const auto digest = page.waitFinal(hashed, {"md5_complete", "md5_error"}, 10000);
        ASSERT_TRUE(digest);
        EXPECT_EQ((*digest)["name"].asString(), "md5_complete");
        EXPECT_EQ(postAndWait(page, newRecordId(), done)["name"].asString(), "post_complete");
        Json::Value rule(Json::objectValue);
        rule["mode"] = "status500";
        rule["blockIndex"] = 1;
        ASSERT_TRUE(fault(failingId, rule));
        EXPECT_EQ(postAndWait(page, failingId, failing)["name"].asString(), "post_error");
        WsClient foreign;
        // A page origin outside the allowed ones must be refused; the refusal appears as the
        // warning near the end of the expected list.
        EXPECT_FALSE(foreign.connect(agent.port(), "https://evil.example"));
    }
    // Stopping before the log is read makes the final "Upload agent stopped" entry part of it.
    ASSERT_EQ(agent.stop(), 0);

    const std::string port = std::to_string(agent.port());
    const std::string version = quoted(UPLOAD_AGENT_VERSION);
    // One pattern per entry, in order. 1.4 MiB is 1500000 / 1048576 = 1.43, rounded to one place,
    // and the IPv6 part of the start line is optional.
    const struct {
        const char* level;
        std::string pattern;
    } expected[] = {
        {"info", "Version: " + version},
        {"info", "Protocol version: 2,7,122,25521"},
        {"info", "System version: [^\\n]*\\nbuildAbi: [^]*\\nProduct version: .*"},
        {"info", "Do not close this window: it keeps the upload agent loaded"},
        // The tests run without a display.
        {"info", "No display: the log window and the tray icon are not shown, .*"},
        {"info", "Argument received: port=" + port},
        {"info", "Port: " + port},
        {"info", "Starting the server"},
        {"info", "Listening on port " + port},
        {"info", "Upload agent " + version + " started on 127\\.0\\.0\\.1:" + port + "( and \\[::1\\]:" + port +
                     ")?; pages allowed from: this user's pages on http\\(s\\)://localhost, 127\\.0\\.0\\.1 and \\[::1\\]"},
        {"info", "Page connected \\(origin: none\\)"},
        {"info", "Hashing started: " + quoted(done) + " \\(1\\.4 MiB\\)"},
        {"info", "Hashing finished: " + quoted(done) + ", 1500000 bytes in [0-9.]+ s \\((.*/s|-)\\)"},
        {"info", "Upload started: " + quoted(done) + " \\(1\\.4 MiB\\)"},
        {"info", "Upload finished: " + quoted(done) + ", 1500000 bytes sent in [0-9.]+ s \\((([0-9.]+ [KMG]?i?B|[0-9]+ bytes)/s|-)\\)"},
        {"info", "Upload started: " + quoted(failing) + " \\(1\\.4 MiB\\)"},
        {"warning", "Upload failed: " + quoted(failing) + ", code 11: the server failed or its answer is not readable( \\(.*\\))?"},
        {"warning", "Connection refused, Origin: https://evil\\.example; to allow it, add the argument origins= or write "
                    "it to .*"},
        {"info", "Upload agent stopped"},
    };
    const std::string log = own.log();
    const std::vector<Entry> entries = entriesOf(log);
    // The count must match exactly, so any extra or missing entry fails before the patterns are
    // compared.
    ASSERT_EQ(entries.size(), std::size(expected)) << log;
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].pattern);
        EXPECT_EQ(entries[i].level, expected[i].level) << entries[i].text;
        EXPECT_TRUE(std::regex_match(entries[i].text, std::regex(expected[i].pattern))) << entries[i].text;
    }
    // Standard error carries the same lines; the window too (tested with the window).
    EXPECT_NE(agent.err().find("] Upload agent stopped"), std::string::npos);
}

TEST_F(UploadTest, VerboseAddsTheLibraryLinesAndTheMessagesAsDebug)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "default");
        OwnLogAgent own(dir, verbose ? "verbose" : "default",
                        verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{});
        AgentProcess& other = own.agent;
        ASSERT_TRUE(other.start()) << other.log();
        {
            PageSession page;
            ASSERT_TRUE(openPage(page, Json::Value(Json::objectValue), &other));
        }
        ASSERT_EQ(other.stop(), 0);
        const std::string log = own.log();
        // The library's access and error channels, and every received message.
        for (const char* mark : {"] [connect] ", "] [frame_header] ", "] message: "}) {
            SCOPED_TRACE(mark);
            // Each mark must be present exactly when --verbose is given and absent otherwise.
            EXPECT_EQ(log.find(mark) != std::string::npos, verbose) << log;
        }
        EXPECT_EQ(log.find("[debug] ") != std::string::npos, verbose);
        // Whole lines only: every line of the file starts with its time stamp or continues the
        // system paragraph of the start.
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(^(\d{4}-\d\d-\d\d |buildAbi|CPU|Kernel|Host|Product))")))
                << line;
    }
}
