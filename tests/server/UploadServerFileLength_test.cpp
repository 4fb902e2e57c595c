// The reference upload server's stored copy follows the file's length: a stored block that
// completes its file cuts the copy to the length it announces, so a shrunken file sent again
// keeps no stale tail. Blocks that are not stored leave the copy alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BlockPoster.h"
#include "JsonText.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

constexpr std::size_t kBlock = 10000;

class UploadServerFileLength : public ::testing::Test {
protected:
    // Sends all blocks of `content` as the file `id` and checks they were stored.
    void upload(UploadServerProcess& server, const std::string& id, const std::string& content)
    {
        const int count = static_cast<int>((content.size() + kBlock - 1) / kBlock);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(post(server.url(), sliceOf(id, content, i)).json["offset"].asInt64(), i * 10000LL);
        ASSERT_TRUE(TempDir::readAll(server.storedFile(id)) == content);
    }

    Json::Value lastEntry(UploadServerProcess& server)
    {
        const Json::Value r = server.report();
        return r["requests"][r["requests"].size() - 1];
    }
};

TEST_F(UploadServerFileLength, CompleteBlockWithALengthCutsTheStoredFile)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    struct Row {
        const char* name;
        const char* complete;
        const char* lenLoc;  // null: the line is left out
        bool cuts;
    };
    const Row rows[] = {
        {"complete with the new length", "true", "4000", true},
        {"complete written in capitals", "TRUE", "4000", true},
        {"not complete", "false", "4000", false},
        {"no lenLoc line", "true", nullptr, false},
        {"lenLoc that is no number", "true", "4k", false},
        {"negative lenLoc", "true", "-1", false},
    };
    unsigned n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "shrunk" + std::to_string(++n);
        const std::string before = pattern(3 * kBlock, n);
        upload(server, id, before);

        // The file shrank to a single block and is sent again from its start.
        const std::string after = pattern(4000, 100 + n);
        Block b = sliceOf(id, after, 0);
        b.headers["complete"] = r.complete;
        if (r.lenLoc)
            b.headers["lenLoc"] = r.lenLoc;
        else
            b.headers.erase("lenLoc");
        const Reply reply = post(server.url(), b);
        EXPECT_EQ(reply.json["offset"].asInt64(), 0) << reply.body;

        const std::string stored = TempDir::readAll(server.storedFile(id));
        const std::string expected = r.cuts ? after : after + before.substr(after.size());
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_TRUE(stored == expected);
        const Json::Value e = lastEntry(server);
        EXPECT_TRUE(e["stored"].asBool());
        EXPECT_EQ(e.isMember("truncatedTo"), r.cuts);
        if (r.cuts) {
            EXPECT_EQ(e["truncatedTo"].asInt64(), 4000);
        }
    }
}

TEST_F(UploadServerFileLength, BlocksThatAreNotStoredLeaveTheFileAlone)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    struct Row {
        const char* name;
        const char* fault;  // for /_control; null: none
        bool badMd5;        // the block fails its check
    };
    const Row rows[] = {
        {"fails its MD5 check", nullptr, true},
        {"answered 500 by a fault", R"({"mode": "status500"})", false},
        {"dropped by a fault", R"({"mode": "drop"})", false},
        {"stalled by a fault", R"({"mode": "stall"})", false},
    };
    unsigned n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "kept" + std::to_string(++n);
        const std::string before = pattern(3 * kBlock, n);
        upload(server, id, before);
        if (r.fault) {
            ASSERT_TRUE(server.setFault(parseJson(r.fault)));
        }
        Block b = sliceOf(id, pattern(4000, 100 + n), 0);
        ASSERT_EQ(b.headers["complete"], "true");
        if (r.badMd5)
            b.headers["blockMd5"] = md5Hex("something else");
        PostOptions opt;
        opt.timeoutMs = 1500;  // a stalled answer shows as a client time-out
        post(server.url(), b, opt);
        // Logged once handled: only then is the stored copy final.
        ASSERT_TRUE(server.waitForRequests(4, 10000));
        EXPECT_FALSE(lastEntry(server)["stored"].asBool());
        EXPECT_TRUE(TempDir::readAll(server.storedFile(id)) == before);
        ASSERT_EQ(server.exchange("DELETE", "/_report").status, 200);
    }
}

TEST_F(UploadServerFileLength, DiscardStoresNothing)
{
    UploadServerProcess server({"--discard"});
    ASSERT_TRUE(server.start()) << server.err();
    const Reply reply = post(server.url(), sliceOf("discarded", pattern(4000, 1), 0));
    EXPECT_EQ(reply.json["offset"].asInt64(), 0) << reply.body;
    EXPECT_FALSE(lastEntry(server).isMember("truncatedTo"));
    EXPECT_FALSE(std::ifstream(server.storedFile("discarded")).good());
}

}  // namespace
