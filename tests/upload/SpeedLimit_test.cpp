// The agent's upload cap ("SpeedLimit"): one budget for every task, progress that follows it,
// and a later "init" that changes it. Timed, so left out of the sanitizer build, whose slowness
// would say nothing about the cap; the margins are wide for a busy machine.
#include "UploadFixture.h"

using namespace uploadtest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kMiB = 1048576;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Json::Value capCommand(long long bytesPerSecond)
{
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "init";
    cmd["config"]["SpeedLimit"] = static_cast<Json::Int64>(bytesPerSecond);
    return cmd;
}

}  // namespace

class SpeedLimitTest : public UploadTest {
protected:
    void SetUp() override
    {
#ifdef SANITIZED_BUILD
        GTEST_SKIP() << "timed: meaningless under a sanitizer";
#endif
        UploadTest::SetUp();
    }
};

TEST_F(SpeedLimitTest, TwoTasksShareOneCapAndTheirProgressFollowsIt)
{
    const long long cap = kMiB;  // bytes per second
    Json::Value extra(Json::objectValue);
    extra["SpeedLimit"] = static_cast<Json::Int64>(cap);
    PageSession page;
    ASSERT_TRUE(openPage(page, extra));
    const std::string one = newRecordId(), two = newRecordId();
    const std::string a = dir.writePattern("a.bin", 3 * kMiB / 2), b = dir.writePattern("b.bin", 3 * kMiB / 2);

    const auto t0 = Clock::now();
    page.send(PageSession::postFile(one, a));
    page.send(PageSession::postFile(two, b));
    // Every progress event, as it arrives, reports no more than the cap let through by then.
    long long ticks = 0;
    for (const std::string& id : {one, two}) {
        for (;;) {
            auto ev = page.waitFinal(id, {"post_process", "post_complete", "post_error", "post_stoped"}, 30000);
            ASSERT_TRUE(ev.has_value()) << id;
            if ((*ev)["name"].asString() != "post_process") {
                EXPECT_EQ((*ev)["name"].asString(), "post_complete") << *ev;
                break;
            }
            ++ticks;
            EXPECT_LE((*ev)["lenSvr"].asInt64(), static_cast<long long>(cap * secondsSince(t0)) + 256 * 1024) << *ev;
        }
    }
    const double took = secondsSince(t0);
    // 3 MiB through 1 MiB/s: three seconds, less the bucket's first tenth of a second.
    EXPECT_GE(took, 2.6);
    EXPECT_LE(took, 12.0);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(storedCopyMatches(a, one));
    EXPECT_TRUE(storedCopyMatches(b, two));
}

TEST_F(SpeedLimitTest, ALaterInitLiftsTheCapOfAnUploadUnderWay)
{
    Json::Value extra(Json::objectValue);
    extra["SpeedLimit"] = static_cast<Json::Int64>(256 * 1024);
    PageSession page;
    ASSERT_TRUE(openPage(page, extra));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("slow.bin", 4 * kMiB);  // 16 s at the first cap

    const auto t0 = Clock::now();
    page.send(PageSession::postFile(id, path));
    ASSERT_TRUE(page.waitEvent(id, "post_process", 10000).has_value());
    page.send(capCommand(0));
    const Json::Value end = page.waitFinal(id, kFinals, 30000).value_or(Json::Value());
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_LT(secondsSince(t0), 10.0);
    EXPECT_TRUE(storedCopyMatches(path, id));
}

TEST_F(SpeedLimitTest, ALaterInitSetsACapForTheNextUpload)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    page.send(capCommand(512 * 1024));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("capped.bin", 3 * kMiB / 2);
    const auto t0 = Clock::now();
    // The cap is in place before the post: commands of one page are handled in order.
    const Json::Value end = postAndWait(page, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_GE(secondsSince(t0), 2.5);  // 3 s at 512 KiB/s
    EXPECT_TRUE(storedCopyMatches(path, id));
}
