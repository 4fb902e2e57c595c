// Allowed origins read from the administrator's and the user's files, alone and in the agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "AgentProcess.h"
#include "HttpProbe.h"
#include "LoopbackListener.h"
#include "TempDir.h"
#include "WsClient.h"
#include "component/OriginFiles.h"

namespace {

using Lines = std::vector<std::string>;

// Sets or unsets environment variables for one scope and puts the old values back.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvOverride()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(OriginFiles, ParsesOneOriginALine)
{
    struct Row {
        const char* name;
        std::string text;
        Lines origins;
    };
    const Row rows[] = {
        {"empty file", "", {}},
        {"several lines", "https://a.example\nhttp://b.example:8080\n", {"https://a.example", "http://b.example:8080"}},
        {"no newline at the end", "https://a.example", {"https://a.example"}},
        {"comments and blank lines", "# uploads\n\n   \n\t\nhttps://a.example\n  # indented\n#https://off.example\n",
         {"https://a.example"}},
        {"comment after an origin", "https://a.example   # the uploads site\n", {"https://a.example"}},
        {"spaces and tabs around", "  \thttps://a.example \t \n", {"https://a.example"}},
        {"CRLF line ends", "https://a.example\r\nhttps://b.example\r\n", {"https://a.example", "https://b.example"}},
        {"order and repeats kept", "https://b.example\nhttps://a.example\nhttps://b.example\n",
         {"https://b.example", "https://a.example", "https://b.example"}},
        {"wildcard", "*\n", {"*"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::istringstream in(row.text);
        EXPECT_EQ(OriginFiles::parse(in), row.origins);
    }
}

TEST(OriginFiles, UserFileFollowsXdgConfigHome)
{
    struct Row {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string userFile;
    };
    const Row rows[] = {
        {"XDG_CONFIG_HOME set", "/cfg", "/home/u", "/cfg/upload-agent/origins"},
        {"XDG_CONFIG_HOME unset", std::nullopt, "/home/u", "/home/u/.config/upload-agent/origins"},
        {"XDG_CONFIG_HOME empty", "", "/home/u", "/home/u/.config/upload-agent/origins"},
        {"XDG_CONFIG_HOME relative", "cfg", "/home/u", "/home/u/.config/upload-agent/origins"},
        {"no home at all", std::nullopt, std::nullopt, ""},
        {"relative home", std::nullopt, "home/u", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EnvOverride xdg("XDG_CONFIG_HOME", row.xdg);
        const EnvOverride home("HOME", row.home);
        EXPECT_EQ(OriginFiles::userFile(), row.userFile);
        const OriginFiles files("/sys.origins");
        Lines expected{"/sys.origins"};
        if (!row.userFile.empty())
            expected.push_back(row.userFile);
        EXPECT_EQ(files.paths(), expected);
    }
}

TEST(OriginFiles, ReadsTheSystemFileThenTheUserFile)
{
    const TempDir tmp;
    const std::string system = tmp.file("etc/origins");
    const std::string user = tmp.file("config/upload-agent/origins");
    struct Row {
        const char* name;
        std::optional<std::string> systemText;
        std::optional<std::string> userText;
        Lines origins;
    };
    const Row rows[] = {
        {"both files", "# site\nhttps://sys.example\n", "https://user.example\n",
         {"https://sys.example", "https://user.example"}},
        {"system file only", "https://sys.example\n", std::nullopt, {"https://sys.example"}},
        {"user file only", std::nullopt, "https://user.example\n", {"https://user.example"}},
        {"neither file", std::nullopt, std::nullopt, {}},
        {"only comments", "# nothing yet\n", "\n", {}},
    };
    const EnvOverride xdg("XDG_CONFIG_HOME", tmp.file("config"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boost::filesystem::remove(system);
        boost::filesystem::remove(user);
        if (row.systemText)
            tmp.write("etc/origins", *row.systemText);
        if (row.userText)
            tmp.write("config/upload-agent/origins", *row.userText);
        EXPECT_EQ(OriginFiles(system).read(), row.origins);
    }
}

TEST(OriginFiles, AFolderInPlaceOfTheFileAddsNothing)
{
    const TempDir tmp;
    boost::filesystem::create_directories(tmp.file("config/upload-agent/origins"));
    const EnvOverride xdg("XDG_CONFIG_HOME", tmp.file("config"));
    EXPECT_EQ(OriginFiles(tmp.file("missing")).read(), Lines{});
}

TEST(OriginFiles, RefusalHintNamesEveryWayToAllow)
{
    const EnvOverride xdg("XDG_CONFIG_HOME", std::string("/cfg"));
    const std::string hint = OriginFiles().whereToAdd();
    for (const char* part : {"origins=", "/cfg/upload-agent/origins", "/etc/upload-agent/origins"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(hint.find(part), std::string::npos);
    }
}

TEST(OriginFiles, AgentAllowsOriginsOfTheUserFile)
{
    const TempDir config;
    const std::string userFile =
        config.write("upload-agent/origins", "# pages we trust\nhttps://pages.example   # uploads\n\n");
    AgentProcess agent({"origins=https://arg.example"});
    agent.setEnv({"XDG_CONFIG_HOME=" + config.path()});
    ASSERT_TRUE(agent.start());
    const LoopbackListener localPages;

    struct Row {
        std::string origin;
        bool accepted;
    };
    const Row rows[] = {
        {"https://pages.example", true},
        {"https://arg.example", true},
        {"http://localhost:" + std::to_string(localPages.port()), true},
        {"https://other.example", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.origin);
        WsClient client;
        int status = 0;
        EXPECT_EQ(client.connect(agent.port(), row.origin, "", &status), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(status, 403);
        }
    }
    // The refusal tells where the origin could be allowed.
    EXPECT_TRUE(agent.waitForOutput("https://other.example", 5000));
    EXPECT_NE(agent.log().find(userFile), std::string::npos) << agent.log();
    EXPECT_NE(agent.log().find("/etc/upload-agent/origins"), std::string::npos);
}

TEST(OriginFiles, PagesFromFileUrlsNeedNullListed)
{
    const TempDir config;
    config.write("upload-agent/origins", "null\n");
    AgentProcess plain, listed;
    listed.setEnv({"XDG_CONFIG_HOME=" + config.path()});
    ASSERT_TRUE(plain.start());
    ASSERT_TRUE(listed.start());
    const struct Row {
        AgentProcess* agent;
        int handshake;
        const char* status;
    } rows[] = {{&plain, 403, "refused"}, {&listed, 101, "allowed"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        const int port = row.agent->port();
        EXPECT_EQ(httpExchange("127.0.0.1", port, upgradeRequest("null", "127.0.0.1", port)).status, row.handshake);
        const HttpAnswer a = httpExchange("127.0.0.1", port, plainRequest("GET", "/status", "null", "127.0.0.1", port));
        EXPECT_EQ(parseJson(a.body)["origin"].asString(), row.status);
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "null");
    }
}
