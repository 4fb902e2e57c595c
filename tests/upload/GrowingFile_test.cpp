// A single file that grows while its blocks are sent is never reported complete with its old
// length on the server: it is sent again from its first block once, and a file that keeps
// growing ends with "post_error" saying so.
#include <fstream>

#include "UploadFixture.h"

using namespace uploadtest;

TEST_F(UploadTest, AFileThatGrowsWhileItIsSentIsSentAgainOrRefused)
{
    for (const int changes : {1, 2}) {
        SCOPED_TRACE(changes == 1 ? "grows once" : "keeps growing");
        PageSession page;
        ASSERT_TRUE(openPage(page));
        const std::string id = newRecordId();
        const std::string path = writeLines("growing" + std::to_string(changes) + ".log", 2500000);
        Json::Value delay(Json::objectValue);
        delay["mode"] = "delay";
        delay["ms"] = 600;
        delay["blockIndex"] = 1;
        delay["count"] = changes;
        ASSERT_TRUE(fault(id, delay));
        page.send(PageSession::postFile(id, path));
        for (int i = 0; i < changes; ++i) {
            ASSERT_TRUE(eventually(
                [&] {
                    int seen = 0;
                    for (const auto& r : requestsOf(id))
                        seen += header(r, "blockIndex") == "2";
                    return seen > i;
                },
                10000));
            std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000000, 'n');
        }
        const auto end = page.waitFinal(id, kFinals, 30000);
        ASSERT_TRUE(end);
        if (changes == 1) {
            EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
            EXPECT_TRUE(storedCopyMatches(path, id));
        } else {
            EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
            EXPECT_NE((*end)["msg"].asString().find("kept changing"), std::string::npos) << *end;
        }
        ASSERT_TRUE(clearFaults());
    }
}
