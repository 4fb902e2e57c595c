// The log: rotation of its file, whole lines from many threads, levels and the state folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "utils/AgentLog.h"
#include "utils/RotatingLogFile.h"
#include "utils/StateDir.h"

namespace {

// True when stat succeeds on the path.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Gives the file's size in bytes, or -1 when stat fails, so a missing file never equals an
// expected size.
long long sizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Routes the process's log to a file of its own for one test, and back.
class LogToFile {
public:
    // Turns standard error off so lines land only in the file, then opens the file with the given
    // rotation size and count of old files. ok records whether it opened.
    explicit LogToFile(const std::string& path, long long maxBytes = AgentLog::kFileBytes, int keep = 3)
    {
        agentLog().setStderr(false);
        ok = agentLog().openFile(path, maxBytes, keep);
    }
    // Closes the file and puts back the Info level and standard error output, so one test's
    // settings never carry into the next.
    ~LogToFile()
    {
        agentLog().closeFile();
        agentLog().setLevel(LogLevel::Info);
        agentLog().setStderr(true);
    }
    bool ok = false;
};

}  // namespace

TEST(RotatingLogFile, RotatesAtItsSizeAndKeepsItsCountOfOldFiles)
{
    TempDir dir;
    const std::string path = dir.file("agent.log");
    const std::string line(99, 'x');  // 100 bytes with its line feed
    {
        // Rotates at 1000 bytes and keeps two old files.
        RotatingLogFile file(path, 1000, 2);
        ASSERT_TRUE(file.open());
        for (int i = 0; i < 10; ++i)
            file.writeLine(line);
        // Ten 100-byte lines fill the file to exactly 1000 bytes without rotating, so rotation
        // comes before a line that would take the file past the limit.
        EXPECT_EQ(sizeOf(path), 1000);
        EXPECT_FALSE(exists(path + ".1"));
        for (int i = 0; i < 35; ++i)
            file.writeLine(std::to_string(i) + line.substr(std::to_string(i).size()));
    }
    // 45 lines of 100 bytes: the current file holds the last 5, .1 and .2 ten each, older ones are gone.
    EXPECT_EQ(sizeOf(path), 500);
    EXPECT_EQ(sizeOf(path + ".1"), 1000);
    EXPECT_EQ(sizeOf(path + ".2"), 1000);
    EXPECT_FALSE(exists(path + ".3"));
    EXPECT_EQ(TempDir::readAll(path).substr(0, 2), "30");
    EXPECT_EQ(TempDir::readAll(path + ".1").substr(0, 2), "20");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The log file can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file reopened at 950 bytes counts them: the next 100-byte line would make 1050, so the old
// content moves to .1 first.
TEST(RotatingLogFile, ReopenedFileCountsWhatItHoldsAlready)
{
    TempDir dir;
    const std::string path = dir.write("agent.log", std::string(950, 'a'));
    RotatingLogFile file(path, 1000, 1);
    ASSERT_TRUE(file.open());
    file.writeLine(std::string(99, 'b'));
    EXPECT_EQ(sizeOf(path + ".1"), 950);
    EXPECT_EQ(sizeOf(path), 100);
}

TEST(AgentLog, LinesFromManyThreadsStayWhole)
{
    TempDir dir;
    const std::string path = dir.file("agent.log");
    LogToFile redirect(path);
    ASSERT_TRUE(redirect.ok);
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    // Eight threads write 200 lines each, 1600 in all, each with 300 bytes of payload between a
    // thread tag and " end".
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < 200; ++i)
                agentLog().info(QString::fromStdString("t" + std::to_string(t) + " " + payload + " end"));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = TempDir::readLines(path);
    ASSERT_EQ(lines.size(), 8u * 200u);
    for (const auto& l : lines) {
        ASSERT_NE(l.find("[info] t"), std::string::npos) << l;
        // From the payload to the end of the line there must be exactly the payload plus " end",
        // so no line was cut or joined with another.
        ASSERT_EQ(l.size() - l.find(payload), payload.size() + 4) << l;
    }
}

TEST(AgentLog, DebugLinesOnlyWhenAskedFor)
{
    TempDir dir;
    const std::string path = dir.file("agent.log");
    LogToFile redirect(path);
    // Dropped at the level the test starts with; only after setLevel(Debug) does a debug line
    // reach the file.
    agentLog().debug(QStringLiteral("hidden detail"));
    agentLog().warning(QStringLiteral("shown warning"));
    agentLog().setLevel(LogLevel::Debug);
    agentLog().debug(QStringLiteral("shown detail"));
    const std::string text = TempDir::readAll(path);
    EXPECT_EQ(text.find("hidden detail"), std::string::npos);
    EXPECT_NE(text.find("[warning] shown warning"), std::string::npos);
    EXPECT_NE(text.find("[debug] shown detail"), std::string::npos);
}

TEST(AgentLog, ASinkThatLogsInTurnDoesNotWaitForItself)
{
    TempDir dir;
    const std::string path = dir.file("agent.log");
    LogToFile redirect(path);
    int calls = 0;
    // As the window would when Qt warns while it appends a line.
    agentLog().setWindowSink([&calls](LogLevel, const QString&) {
        ++calls;
        // Logs from inside the sink, while an outer line is still being written; this must neither
        // block nor call the sink again.
        agentLog().warning(QStringLiteral("said while writing"));
    });
    agentLog().info(QStringLiteral("first"));
    agentLog().info(QStringLiteral("second"));
    agentLog().setWindowSink(nullptr);
    // Two calls, one per outer line, so the nested warning never reached the sink.
    EXPECT_EQ(calls, 2);
    const std::string text = TempDir::readAll(path);
    EXPECT_NE(text.find("[info] second"), std::string::npos);
    // The nested line went to standard error only, never into the middle of the file's lines.
    EXPECT_EQ(text.find("said while writing"), std::string::npos);
}

TEST(StateDir, FollowsXdgStateHomeAndIsMadePrivate)
{
    TempDir dir;
    // The variable is saved here and put back at the end, so the change stays within this test.
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_STATE_HOME", dir.file("deep/state").c_str(), 1);
    // ensure creates the missing "deep/state" parents as well as the agent's own folder.
    const std::string made = StateDir::ensure();
    EXPECT_EQ(made, dir.file("deep/state/upload-agent"));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The folder is private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::setenv("XDG_STATE_HOME", "relative/path", 1);
    // rfind('/', 0) == 0 tests that the path starts with '/', meaning it is absolute.
    EXPECT_EQ(StateDir::path().rfind('/', 0), 0u) << "a relative value is ignored";
    if (old)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}
