// File tasks of the whole agent run at most 32 at once; the others wait their turn in order.
#include "UploadFixture.h"
#include "component/TaskSlots.h"

using namespace uploadtest;

TEST_F(UploadTest, AtMost32FileTasksRunAndTheOthersWaitInOrder)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    Json::Value stallAll(Json::objectValue);
    stallAll["mode"] = "stall";
    stallAll["count"] = 0;
    ASSERT_TRUE(server.setFault(stallAll));

    const int total = TaskSlots::kRunning + 8;
    std::vector<std::string> ids;
    for (int i = 0; i < total; ++i) {
        ids.push_back(newRecordId());
        page.send(PageSession::postFile(ids.back(), dir.writePattern("t" + std::to_string(i) + ".bin", 1000)));
    }
    ASSERT_TRUE(eventually([&] { return server.report()["active"].asInt() == TaskSlots::kRunning; }, 20000))
        << server.report()["active"];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Json::Value held = server.report();
    EXPECT_EQ(held["active"].asInt(), TaskSlots::kRunning);
    EXPECT_EQ(held["maxConcurrent"].asInt(), TaskSlots::kRunning);
    for (int i = TaskSlots::kRunning; i < total; ++i)
        EXPECT_TRUE(requestsOf(ids[static_cast<size_t>(i)]).empty()) << i;

    // A waiting task that is stopped ends at once, without waiting for a slot.
    page.send(PageSession::stopFile(ids.back(), true));
    const auto waitingEnd = page.waitFinal(ids.back(), kFinals, 5000);
    ASSERT_TRUE(waitingEnd);
    EXPECT_EQ((*waitingEnd)["name"].asString(), "post_stoped");
    EXPECT_TRUE(requestsOf(ids.back()).empty());

    // A running one that ends gives its slot to the first in line.
    page.send(PageSession::stopFile(ids.front(), true));
    ASSERT_TRUE(page.waitFinal(ids.front(), kFinals, 5000));
    EXPECT_TRUE(eventually([&] { return !requestsOf(ids[TaskSlots::kRunning]).empty(); }, 10000));
    for (int i = TaskSlots::kRunning + 1; i < total; ++i)
        EXPECT_TRUE(requestsOf(ids[static_cast<size_t>(i)]).empty()) << i;
    for (const auto& id : ids)
        page.send(PageSession::stopFile(id, false));
}
