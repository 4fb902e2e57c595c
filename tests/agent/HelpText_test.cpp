// --help and --version of the built program: answered at once, with nothing started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "AgentProcess.h"
#include "AgentVersion.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "utils/HelpText.h"

TEST(HelpText, VersionComesFromTheBuild)
{
    EXPECT_EQ(HelpText::version(), std::string("upload-agent ") + UPLOAD_AGENT_VERSION + "\n");
    EXPECT_NE(std::string(UPLOAD_AGENT_VERSION).find('.'), std::string::npos);
}

TEST(HelpText, UsageNamesEveryArgumentAndSetting)
{
    const std::string usage = HelpText::usage();
    for (const char* word : {"port=N", "origins=", "tls-insecure", "--help", "--version", "UPLOAD_AGENT_PAGE_KEY",
                             "QT_QPA_PLATFORM=offscreen", "/etc/upload-agent/origins",
                             "~/.config/upload-agent/origins"}) {
        SCOPED_TRACE(word);
        EXPECT_NE(usage.find(word), std::string::npos);
    }
}

TEST(HelpText, ProgramAnswersWithoutStartingAnything)
{
    const std::string port = "port=" + std::to_string(freePort());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {"help", {"--help"}, HelpText::usage()},
        {"short help", {"-h"}, HelpText::usage()},
        {"help after a port", {port, "--help"}, HelpText::usage()},
        {"version", {"--version"}, HelpText::version()},
        {"version among other arguments", {port, "origins=https://a.example", "--version"}, HelpText::version()},
        {"help wins over version", {"--version", "--help"}, HelpText::usage()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir tmp;
        // A Qt application could not start on this platform and would abort; the guard and
        // anything else the agent writes would land in TMPDIR.
        const ProgramOutput run = runProgram(
            AGENT_BIN, row.args,
            {"QT_QPA_PLATFORM=no-such-platform", "TMPDIR=" + tmp.path(), "XDG_RUNTIME_DIR=" + tmp.path()}, 10000);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.expected);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(boost::filesystem::is_empty(tmp.path()));
    }
}

TEST(HelpText, OtherArgumentsStillStartTheAgent)
{
    // "--helpful" is no request for help: the agent starts and serves as usual.
    AgentProcess agent({"--helpful"});
    ASSERT_TRUE(agent.start());
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_EQ(agent.out().find("Usage:"), std::string::npos);
}
