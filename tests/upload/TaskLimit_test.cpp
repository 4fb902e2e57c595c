// File tasks of the whole agent run at most 32 at once, at most 24 of them for one page; the
// others wait their turn. Slots come back however a task ends, its page closed or not.
#include "UploadFixture.h"
#include "component/TaskSlots.h"

using namespace uploadtest;

namespace {

bool stallEverything(UploadServerProcess& server)
{
    Json::Value stallAll(Json::objectValue);
    stallAll["mode"] = "stall";
    stallAll["count"] = 0;
    return server.setFault(stallAll);
}

// A page's "check_file" of a small file is answered with its digest.
void expectCheckAnswered(PageSession& page, const std::string& path, int timeoutMs)
{
    const std::string id = newRecordId();
    page.send(PageSession::checkFile(id, path));
    const auto end = page.waitFinal(id, {"md5_complete", "md5_error"}, timeoutMs);
    ASSERT_TRUE(end) << "no answer to check_file";
    EXPECT_EQ((*end)["name"].asString(), "md5_complete") << *end;
}

}  // namespace

TEST_F(UploadTest, AtMost32FileTasksRunAndTheOthersWaitInOrder)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    ASSERT_TRUE(stallEverything(server));

    const int total = TaskSlots::kPerOwner + 8;
    std::vector<std::string> ids;
    for (int i = 0; i < total; ++i) {
        ids.push_back(newRecordId());
        page.send(PageSession::postFile(ids.back(), dir.writePattern("t" + std::to_string(i) + ".bin", 1000)));
    }
    ASSERT_TRUE(eventually([&] { return server.report()["active"].asInt() == TaskSlots::kPerOwner; }, 20000))
        << server.report()["active"];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Json::Value held = server.report();
    EXPECT_EQ(held["active"].asInt(), TaskSlots::kPerOwner);
    for (int i = TaskSlots::kPerOwner; i < total; ++i)
        EXPECT_TRUE(requestsOf(ids[static_cast<size_t>(i)]).empty()) << i;

    // Another page is served at once while the first holds its share, up to the agent's limit.
    PageSession other;
    ASSERT_TRUE(openPage(other));
    expectCheckAnswered(other, dir.write("six.txt", "sixsix"), 5000);
    std::vector<std::string> otherIds;
    for (int i = 0; i < 12; ++i) {
        otherIds.push_back(newRecordId());
        other.send(PageSession::postFile(otherIds.back(), dir.writePattern("o" + std::to_string(i) + ".bin", 1000)));
    }
    ASSERT_TRUE(eventually([&] { return server.report()["active"].asInt() == TaskSlots::kRunning; }, 20000))
        << server.report()["active"];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.report()["maxConcurrent"].asInt(), TaskSlots::kRunning);

    // A waiting task that is stopped ends at once, without waiting for a slot.
    page.send(PageSession::stopFile(ids.back(), true));
    const auto waitingEnd = page.waitFinal(ids.back(), kFinals, 5000);
    ASSERT_TRUE(waitingEnd);
    EXPECT_EQ((*waitingEnd)["name"].asString(), "post_stoped");
    EXPECT_TRUE(requestsOf(ids.back()).empty());

    // A running one that ends gives its slot to the first in line of the page with fewest running.
    other.send(PageSession::stopFile(otherIds.front(), true));
    ASSERT_TRUE(other.waitFinal(otherIds.front(), kFinals, 5000));
    EXPECT_TRUE(eventually([&] { return !requestsOf(otherIds[TaskSlots::kRunning - TaskSlots::kPerOwner]).empty(); },
                           10000));
    for (int i = TaskSlots::kPerOwner; i < total; ++i)
        EXPECT_TRUE(requestsOf(ids[static_cast<size_t>(i)]).empty()) << i;
    for (const auto& id : ids)
        page.send(PageSession::stopFile(id, false));
    for (const auto& id : otherIds)
        other.send(PageSession::stopFile(id, false));
}

// Pages that close while their uploads run or wait give every slot back: a fresh page's
// check is answered afterwards.
TEST_F(UploadTest, PagesClosingMidUploadGiveTheirSlotsBack)
{
    struct Row {
        const char* name;
        int pages;
        int uploadsEach;
        int closeAfterMs;
    };
    const Row rows[] = {
        {"four pages with eight running and waiting uploads each", 4, 8, 0},
        {"pages with more uploads than their share", 2, TaskSlots::kPerOwner + 6, 0},
        {"ten pages closing 0.3 s into one upload", 10, 1, 300},
    };
    ASSERT_TRUE(stallEverything(server));
    const std::string file = dir.writePattern("held.bin", 3000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int p = 0; p < row.pages; ++p) {
            PageSession page;
            ASSERT_TRUE(openPage(page));
            std::vector<std::string> ids;
            for (int i = 0; i < row.uploadsEach; ++i) {
                ids.push_back(newRecordId());
                page.send(PageSession::postFile(ids.back(), file));
            }
            if (row.closeAfterMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(row.closeAfterMs));
            else
                ASSERT_TRUE(waitForBlock(ids.front(), 1));
            page.close();
        }
        PageSession fresh;
        ASSERT_TRUE(openPage(fresh));
        expectCheckAnswered(fresh, dir.write("six.txt", "sixsix"), 10000);
        // The closed pages' transfers were cut, not left to the server's patience.
        EXPECT_TRUE(eventually([&] { return server.report()["active"].asInt() == 0; }, 10000))
            << server.report()["active"];
    }
}

// A transfer that crawls below the set rate for the set time fails and says so.
TEST_F(UploadTest, ATransferBelowTheLowSpeedLimitFailsWithAMessage)
{
    AgentProcess slowAgent;
    slowAgent.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey, "UPLOAD_AGENT_LOW_SPEED=1000000:1"});
    ASSERT_TRUE(slowAgent.start()) << slowAgent.err();
    PageSession page;
    ASSERT_TRUE(openPage(page, Json::Value(Json::objectValue), &slowAgent));
    ASSERT_TRUE(stallEverything(server));
    const std::string id = newRecordId();
    page.send(PageSession::postFile(id, dir.writePattern("slow.bin", 2000)));
    const auto end = page.waitFinal(id, kFinals, 15000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
    EXPECT_NE((*end)["msg"].asString().find("too slow"), std::string::npos) << *end;
}

// A page that reloads and resumes at once waits for its old session's task of the same id to
// end instead of racing it; a live task of another page keeps its id.
TEST_F(UploadTest, AResumedUploadWaitsForTheClosedPagesTaskOfTheSameId)
{
    const std::string path = dir.writePattern("resumed.bin", 3000000);
    const std::string id = newRecordId();
    Json::Value stall(Json::objectValue);
    stall["mode"] = "stall";
    stall["blockIndex"] = 1;
    ASSERT_TRUE(fault(id, stall));
    {
        PageSession first;
        ASSERT_TRUE(openPage(first));
        first.send(PageSession::postFile(id, path));
        ASSERT_TRUE(waitForBlock(id, 2));

        PageSession other;
        ASSERT_TRUE(openPage(other));
        other.send(PageSession::postFile(id, path));
        const auto refused = other.waitFinal(id, kFinals, 10000);
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)["name"].asString(), "post_error") << *refused;
        EXPECT_NE((*refused)["msg"].asString().find("already"), std::string::npos) << *refused;
        ASSERT_TRUE(clearFaults());
        first.close();
    }
    PageSession again;
    ASSERT_TRUE(openPage(again));
    const Json::Value end = postAndWait(again, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(path, id));
}
