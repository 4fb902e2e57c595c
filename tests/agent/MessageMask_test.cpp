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

TEST(MessageMask, LeavesOtherTextsAlone)
{
    for (const std::string& text : {std::string("not json"), std::string(R"({"name":"post_file","id":"x"})"),
                                   std::string("[1,2]"), std::string()}) {
        EXPECT_EQ(MessageMask::forLog(text), text);
    }
}
