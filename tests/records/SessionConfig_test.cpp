// "init" applied to a session: defaults, limits, caps and the one-shot rule.
#include <gtest/gtest.h>

#include "CapturedSession.h"

namespace {

// A session whose first command was "init" with this config.
struct Configured : CapturedSession {
    // Sends "init" with the given config text as the session's first command; cfg() reads the
    // config the session then holds.
    explicit Configured(const std::string& config) { command(R"({"name":"init","config":)" + config + "}"); }
    AppConfig& cfg() { return nat->config(); }
};

}  // namespace

TEST(SessionConfig, Defaults)
{
    // The URL arrives with spaces around it, which init trims; every other setting keeps its
    // default.
    Configured s(R"({"UrlPost":" http://up "})");
    // A successful init answers with exactly one message.
    ASSERT_EQ(s.sent().size(), 1u);
    EXPECT_EQ(s.cfg().m_url, "http://up");
    EXPECT_EQ(s.cfg().m_sizeLmtCustom, 21474836480LL);
    EXPECT_EQ(s.cfg().m_crypto, "md5");
    EXPECT_EQ(s.cfg().m_blockSize, 1048576);
    EXPECT_EQ(s.cfg().m_md5Thread, 3);
    EXPECT_EQ(s.cfg().m_tmSaveProc, 60);
    EXPECT_EQ(s.cfg().m_encode, "utf-8");
    EXPECT_EQ(s.nat->m_FileFilter.toStdString(), "Any files(*)");
}

TEST(SessionConfig, NumbersAndCaps)
{
    // Md5Thread is capped at 10 and raised to at least 1, and FolderThread also accepts a number
    // given as text. RangeSize, KeepAlive time and FileSizeLimit take leading digits, so
    // "1000000x" is 1000000 and "123kb" is 123. Non-numbers, zero and a KeepAlive of the wrong
    // type keep the defaults, except that FileSizeLimit "0" is kept as 0.
    const struct {
        const char* config;
        int32_t md5Thread, fdThread, blockSize, keepAlive;
        int64_t sizeCustom;
    } cases[] = {
        {R"({"Md5Thread":50,"FolderThread":"7"})", 10, 7, 1048576, 30, 21474836480LL},
        {R"({"Md5Thread":0,"FolderThread":-3})", 1, 1, 1048576, 30, 21474836480LL},
        {R"({"RangeSize":"abc","FileSizeLimit":"0"})", 3, 3, 1048576, 30, 0},
        {R"({"RangeSize":"0","KeepAlive":{"time":0}})", 3, 3, 1048576, 30, 21474836480LL},
        {R"({"RangeSize":"1000000x","KeepAlive":{"time":5},"FileSizeLimit":"123kb"})", 3, 3, 1000000, 5, 123},
        // Past 1 GiB the padded sizes of a block would overflow: 1 GiB is the most.
        {R"({"RangeSize":"1073741824"})", 3, 3, 1073741824, 30, 21474836480LL},
        {R"({"RangeSize":"2147483633"})", 3, 3, 1073741824, 30, 21474836480LL},
        {R"({"RangeSize":"99999999999"})", 3, 3, 1073741824, 30, 21474836480LL},
        {R"({"KeepAlive":[]})", 3, 3, 1048576, 30, 21474836480LL},
    };
    // RangeSize 2147483633 plus 16 bytes of padding passes the int32 maximum of 2147483647, so it
    // is capped to 1073741824 like the larger value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Configured s(c.config);
        EXPECT_EQ(s.cfg().m_md5Thread, c.md5Thread);
        EXPECT_EQ(s.cfg().m_fdThread, c.fdThread);
        EXPECT_EQ(s.cfg().m_blockSize, c.blockSize);
        EXPECT_EQ(s.cfg().m_tmKeepAlive, c.keepAlive);
        EXPECT_EQ(s.cfg().m_sizeLmtCustom, c.sizeCustom);
    }
}

TEST(SessionConfig, SizeLimits)
{
    // With a limit of 0, the cap the test expects is 107374182400 bytes. A given limit is
    // inclusive, so 100 allows 100 bytes and rejects 101.
    Configured none(R"({"FileSizeLimit":"0"})");
    EXPECT_FALSE(none.cfg().fileSizeMax(107374182400LL));
    EXPECT_TRUE(none.cfg().fileSizeMax(107374182401LL));
    Configured page(R"({"FileSizeLimit":"100"})");
    EXPECT_FALSE(page.cfg().fileSizeMax(100));
    EXPECT_TRUE(page.cfg().fileSizeMax(101));
}

TEST(SessionConfig, ProxyObjectReplacesThePair)
{
    // When both forms are given, the Proxy object wins: its url replaces ProxyUrl, and since it
    // has no password, ProxyPwd is cleared.
    Configured s(R"({"ProxyUrl":"http://a","ProxyPwd":"u:p","Proxy":{"url":"http://b"}})");
    EXPECT_EQ(s.cfg().m_proxyUrl, "http://b");
    EXPECT_EQ(s.cfg().m_proxyPwd, "");
}

TEST(SessionConfig, FilterMatchesSuffixesIgnoringCase)
{
    // Items are split at the comma but not trimmed, then matched as suffixes that ignore case and
    // need no dot. So " png" matches "a png" but not "a.png", while "jpg" matches both ".JPG" and
    // "xjpg".
    Configured s(R"({"FileFilter":"jpg, png"})");
    const struct {
        const char* name;
        bool enabled;
    } cases[] = {{".JPG", true}, {"xjpg", true}, {"a.png", false}, {"a png", true}, {"a.gif", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.cfg().enableFile(c.name), c.enabled);
    }
}

TEST(SessionConfig, WrongTypeAbandonsInitAndAllowsAnother)
{
    // A string where a boolean is expected abandons init. Nothing is sent and the session stays
    // not inited, so a later init is still taken.
    Configured s(R"({"AllowMultiSelect":"yes"})");
    EXPECT_TRUE(s.sent().empty());
    EXPECT_FALSE(s.nat->inited());
    s.nat->handle_json(R"({"name":"init","config":{"RangeSize":"4096"}})");
    EXPECT_EQ(s.sent().size(), 1u);
    EXPECT_EQ(s.cfg().m_blockSize, 4096);
}

TEST(SessionConfig, ConfigInsideAnotherFirstCommand)
{
    for (const char* empty : {"{}", "[]"}) {
        SCOPED_TRACE(empty);
        Configured e(empty);  // an empty config uses up the first command
        EXPECT_TRUE(e.sent().empty());
        EXPECT_TRUE(e.nat->inited());
    }
    Configured s("{}");
    EXPECT_TRUE(s.sent().empty());
    // Once the first command is used up, a config inside a later command is ignored, and add_file
    // with an empty path sends nothing.
    s.nat->handle_json(R"({"name":"add_file","config":{"RangeSize":"4096"},"pathLoc":""})");
    EXPECT_TRUE(s.sent().empty());
    EXPECT_EQ(s.cfg().m_blockSize, 1048576);

    CapturedSession fresh;
    // When add_file is the very first command, its config is applied and the session answers with
    // load_complete.
    fresh.command(R"({"name":"add_file","config":{"RangeSize":"4096"},"pathLoc":""})");
    ASSERT_EQ(fresh.sent().size(), 1u);
    EXPECT_NE(fresh.sent()[0].find("load_complete"), std::string::npos);
    EXPECT_EQ(fresh.nat->config().m_blockSize, 4096);
}
