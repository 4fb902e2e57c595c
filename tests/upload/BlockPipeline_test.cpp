// The next block is prepared while one travels: every block still goes out once, in order, and
// a run that ends early never sends the block it had prepared.
#include "UploadFixture.h"

using namespace uploadtest;

namespace {

// Builds the texts "1" to "n", the form blockIndexes returns, so a run of n blocks is compared in
// one check; an n of 0 or less gives an empty list.
std::vector<std::string> oneTo(int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(std::to_string(i));
    return out;
}

}  // namespace

TEST_F(UploadTest, PreparedBlocksGoOutOnceInOrder)
{
    struct Row {
        const char* name;
        long long size;
        int blocks;
        bool encrypt, compress;
    };
    // With 131072-byte blocks, 5 * 131072 + 77 bytes make five full blocks and a sixth of 77
    // bytes, so six requests are expected. The encrypted and compressed rows show that wrapping
    // leaves the count alone.
    const Row rows[] = {
        {"one block", 1000, 1, false, false},
        {"one block, encrypted and compressed", 1000, 1, true, true},
        {"exactly two blocks", 2 * 131072, 2, false, false},
        {"short last block", 5 * 131072 + 77, 6, false, false},
        {"short last block, encrypted and compressed", 5 * 131072 + 77, 6, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        Json::Value extra(Json::objectValue);
        extra["RangeSize"] = "131072";
        extra["BlockMd5"] = true;
        extra["security"] = security(row.encrypt, "sm4/cbc");
        extra["compress"]["open"] = row.compress;
        extra["compress"]["type"] = "gzip";
        ASSERT_TRUE(openPage(page, extra));
        const std::string id = newRecordId();
        const std::string path = writeLines(id + ".txt", row.size);
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        // Indexes on the wire start at 1, and an exact list rules out both a block sent twice and
        // one sent out of order.
        EXPECT_EQ(blockIndexes(id), oneTo(row.blocks));
        for (const auto& r : requestsOf(id)) {
            SCOPED_TRACE("block " + header(r, "blockIndex"));
            EXPECT_TRUE(r["ok"].asBool()) << r["msg"];
            EXPECT_EQ(r["checks"]["md5"].asString(), "ok");
            // Only the request whose blockIndex equals the block count may carry complete true.
            EXPECT_EQ(header(r, "complete"), header(r, "blockIndex") == std::to_string(row.blocks) ? "true" : "false");
        }
        EXPECT_TRUE(storedCopyMatches(path, id));
    }
}

TEST_F(UploadTest, ARunThatEndsEarlyDropsItsPreparedBlock)
{
    struct Row {
        const char* name;
        const char* mode;  // the fault on the second block
        bool stopByPage;   // the page stops while the second block hangs
        const char* final;
    };
    const Row rows[] = {
        {"server refuses the second block", "status500", false, "post_error"},
        {"second block answered with a wrong offset", "wrongOffset", false, "post_error"},
        {"page stops while the second block hangs", "stall", true, "post_stoped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        Json::Value extra(Json::objectValue);
        extra["RangeSize"] = "131072";
        ASSERT_TRUE(openPage(page, extra));
        const std::string id = newRecordId();
        const std::string path = dir.writePattern(id + ".bin", 4 * 131072);
        Json::Value rule(Json::objectValue);
        rule["mode"] = row.mode;
        rule["blockIndex"] = 1;
        // The rule holds until clearFaults, so it is cleared below before the retry, which would
        // otherwise meet the same fault.
        ASSERT_TRUE(fault(id, rule));

        page.send(PageSession::postFile(id, path));
        if (row.stopByPage) {
            // Waiting until block 2 reaches the server makes the stop land while that request
            // hangs.
            ASSERT_TRUE(waitForBlock(id, 2));
            page.send(PageSession::stopFile(id, true));
        }
        const auto end = page.waitFinal(id, kFinals, 10000);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["name"].asString(), row.final) << *end;
        // The third block was ready by then; it never reaches the server.
        page.quiet(500);
        // Block 1 stored and block 2 tried; a third index here would mean the block prepared ahead
        // was sent.
        EXPECT_EQ(blockIndexes(id), oneTo(2));
        // Only the first block counts as stored, so the server length is one block.
        EXPECT_EQ(progressOf(path, id)["lenSvr"].asInt64(), 131072);

        ASSERT_TRUE(clearFaults());
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        // The retry resumes at the block that failed, so 2 appears twice before 3 and 4 finish the
        // four-block file.
        EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "2", "3", "4"}));
        EXPECT_TRUE(storedCopyMatches(path, id));
    }
}
