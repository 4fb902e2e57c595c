// A page's settings are those of its first "init": a later "init" with other ones changes
// neither an upload under way nor one posted after it.
#include "UploadFixture.h"

using namespace uploadtest;

// A page's settings come from its first init only. An upload is posted and a delay fault holds
// back an answer, and meanwhile the page sends a second init with another server URL, a larger
// block size, encryption off and compression on. Both the held upload and one posted afterwards
// must still use 65536-byte blocks, sm4 (which the server reports as cbc) and no compression. Both
// must also reach the reference server.
TEST_F(UploadTest, ALaterInitChangesNoSettingOfARunningOrALaterUpload)
{
    PageSession page;
    Json::Value first(Json::objectValue);
    first["RangeSize"] = "65536";
    first["security"] = security(true, "sm4");
    ASSERT_TRUE(openPage(page, first));

    // 65536 + 65536 + 18928 bytes; the first block's answer is held back while the page sends
    // its second "init".
    const long long size = 150000;
    const std::string running = newRecordId(), later = newRecordId();
    const std::string runningPath = dir.writePattern("running.bin", size);
    const std::string laterPath = dir.writePattern("later.bin", size);
    Json::Value hold(Json::objectValue);
    hold["mode"] = "delay";
    hold["ms"] = 800;
    hold["blockIndex"] = 1;
    ASSERT_TRUE(fault(running, hold));
    page.send(PageSession::postFile(running, runningPath));
    ASSERT_TRUE(waitForBlock(running, 1));

    Json::Value second(Json::objectValue);
    second["name"] = "init";
    // Port 9 on loopback: had this URL been taken, neither upload could reach the reference
    // server.
    second["config"]["UrlPost"] = "http://127.0.0.1:9/nowhere";
    second["config"]["RangeSize"] = "1048576";
    second["config"]["security"]["encrypt"] = false;
    second["config"]["compress"]["open"] = true;
    page.send(second);

    struct Row {
        const char* name;
        const std::string& id;
        const std::string& path;
    } const rows[] = {{"under way", running, runningPath}, {"posted after", later, laterPath}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The upload under way was already posted, so only its final event is awaited; value_or
        // turns a timeout into a null value whose name check then fails.
        const Json::Value end = row.id == running ? page.waitFinal(running, kFinals, 20000).value_or(Json::Value())
                                                  : postAndWait(page, later, laterPath);
        EXPECT_EQ(end["name"].asString(), "post_complete") << end;
        const auto requests = requestsOf(row.id);
        ASSERT_EQ(requests.size(), 3u);
        for (size_t i = 0; i < requests.size(); ++i) {
            const Json::Value& r = requests[i];
            SCOPED_TRACE("block " + header(r, "blockIndex"));
            EXPECT_EQ(header(r, "blockSize"), i < 2 ? "65536" : "18928");
            EXPECT_EQ(header(r, "blockEncrypt"), "true");
            EXPECT_EQ(r["cipher"].asString(), "sm4/cbc");
            EXPECT_EQ(header(r, "blockCpr"), "false");
            EXPECT_EQ(r["checks"]["token"].asString(), "ok");
        }
        EXPECT_TRUE(storedCopyMatches(row.path, row.id));
    }
}
