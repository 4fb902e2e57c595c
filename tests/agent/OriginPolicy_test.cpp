// Which pages may open the control connection.
#include <gtest/gtest.h>

#include "component/OriginPolicy.h"

TEST(OriginPolicy, DefaultAllowsOnlyLocalPages)
{
    const OriginPolicy policy;
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"", true},
        {"http://localhost", true},
        {"http://localhost:8080", true},
        {"https://127.0.0.1:4443", true},
        {"http://[::1]:8000", true},
        {"http://[::2]:8000", false},
        {"HTTP://LocalHost:8080/", true},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"https://evil.example", false},
        {"null", false},
        {"file://", false},
        {"ws://localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(policy.originAllowed(c.origin), c.allowed);
    }
}

TEST(OriginPolicy, ExtraOriginsAndWildcard)
{
    const OriginPolicy extra({"https://Upload.Example.com/"});
    EXPECT_TRUE(extra.originAllowed("https://upload.example.com"));
    EXPECT_FALSE(extra.originAllowed("http://upload.example.com"));
    EXPECT_TRUE(OriginPolicy({"*"}).originAllowed("https://anything.example"));
    // Pages from file:// send "null": refused unless listed as it stands.
    EXPECT_TRUE(OriginPolicy({"null"}).originAllowed("null"));
    EXPECT_FALSE(OriginPolicy({"https://upload.example.com"}).originAllowed("null"));
}

TEST(OriginPolicy, HostMustBeLoopback)
{
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true}, {"127.0.0.1:9100", true}, {"localhost", true}, {"LOCALHOST:1", true},
        {"[::1]:9100", true},  {"::1", false},
        {"", false},         {"evil.example", false},  {"127.0.0.2", false}, {"localhost.evil.example:9100", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(OriginPolicy::hostAllowed(c.host), c.allowed);
    }
}

TEST(OriginPolicy, PortOfALoopbackPage)
{
    const struct {
        const char* origin;
        int port;
    } cases[] = {
        {"http://localhost:8000", 8000}, {"https://127.0.0.1:4443/", 4443}, {"http://[::1]:1", 1},
        {"http://localhost", 80},        {"https://LOCALHOST", 443},       {"http://localhost:0", 0},
        {"http://localhost:65536", 0},   {"https://evil.example:8000", 0}, {"null", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(OriginPolicy::loopbackPagePort(c.origin), c.port);
    }
    EXPECT_TRUE(OriginPolicy({"http://localhost:3000"}).originListed("http://localhost:3000"));
    EXPECT_FALSE(OriginPolicy().originListed("http://localhost:3000"));
}
