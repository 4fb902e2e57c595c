// Secrets in a received "config" never reach the console.
#include <gtest/gtest.h>

#include "component/MessageMask.h"

TEST(MessageMask, MasksSecretsOfEveryConfigObject)
{
    const std::string in = R"({"name":"init","config":{"AuthPass":"p1","ProxyPwd":"p2","Cookie":"c=1",)"
                           R"("Proxy":{"url":"http://proxy","pwd":"p3"},"security":{"key":"k1","token":true},)"
                           R"("UrlPost":"http://up"}})";
    const std::string out = MessageMask::forLog(in);
    for (const char* secret : {"p1", "p2", "c=1", "p3", "k1"})
        EXPECT_EQ(out.find(std::string("\"") + secret + "\""), std::string::npos) << secret;
    EXPECT_NE(out.find("http://up"), std::string::npos);
    EXPECT_NE(out.find("http://proxy"), std::string::npos);
    EXPECT_NE(out.find("***"), std::string::npos);
}

TEST(MessageMask, LeavesOtherJsonAloneAndShowsNoTextThatIsNotJson)
{
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {R"({"name":"post_file","id":"x"})", R"({"name":"post_file","id":"x"})"},
        {"[1,2]", "[1,2]"},
        {"", ""},
        // Nothing in it can be told apart as a secret, so none of it is shown.
        {R"({"name":"init","config":{"AuthPass":"secret")", "(44 bytes that are not JSON)"},
        {"not json", "(8 bytes that are not JSON)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(MessageMask::forLog(row.in), row.out);
    }
}

TEST(MessageMask, PasswordsInsideAddressesAreMasked)
{
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"http://user:pw@host/upload", "http://user:***@host/upload"},
        {"https://user:p@ss@host:8443/x?a=b@c", "https://user:***@host:8443/x?a=b@c"},
        {"http://user@host/", "http://user@host/"},
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"socks5://me:hunter2@proxy:1080", "socks5://me:***@proxy:1080"},
        {"no address at all", "no address at all"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MessageMask::maskUrl(row.in), row.out) << row.in;

    const std::string msg = MessageMask::forLog(
        R"({"name":"init","config":{"UrlPost":"http://u:topsecret@up/x","ProxyUrl":"http://p:alsosecret@proxy"}})");
    EXPECT_EQ(msg.find("topsecret"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("alsosecret"), std::string::npos) << msg;
    EXPECT_NE(msg.find("http://u:***@up/x"), std::string::npos) << msg;
}

TEST(MessageMask, ALongMessageShowsItsFirstKibibyteOnly)
{
    const std::string big = R"({"name":"update_childs","files":")" + std::string(100000, 'x') + R"("})";
    const std::string shown = MessageMask::forLog(big);
    EXPECT_LE(shown.size(), MessageMask::kShown + 32);
    EXPECT_EQ(shown.substr(0, 20), big.substr(0, 20));
    EXPECT_NE(shown.find("(" + std::to_string(big.size()) + " bytes)"), std::string::npos);
}
