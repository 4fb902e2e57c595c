// Several blocks of one file on the wire at once ("BlockInFlight"): every wrapping of the bytes,
// answers that come out of order, a refused middle block, a stop, kills at random moments and a
// server that refuses blocks out of order. Whatever happens, the resume point saved never passes
// a block the server has not stored, and every resumed copy ends byte for byte whole.
#include <random>

#include "UploadFixture.h"

using namespace uploadtest;

namespace {

// Block size sent as RangeSize; every offset checked below counts in these units, so a lenSvr of 3
// * B means blocks 0 to 2.
constexpr long long B = 65536;
// With kBlocks * B - 777 bytes the last block is short, yet the wire test still expects exactly
// this many requests.
constexpr int kBlocks = 12;

// One parameter row; its name becomes the test's suffix, so it must stay a valid identifier.
struct WireRow {
    const char* name;
    int inFlight;
    const char* cipher;    // null: not encrypted
    const char* compress;  // null: not compressed
    bool keep;
};

}  // namespace

class BlockInFlightTest : public UploadTest {
protected:
    // Optional parts are added only when given, so a plain row sends just RangeSize, BlockInFlight
    // and ProcSaveTm.
    Json::Value settings(int inFlight, const char* cipher = nullptr, const char* compress = nullptr, bool keep = false)
    {
        Json::Value extra(Json::objectValue);
        extra["RangeSize"] = std::to_string(B);
        extra["BlockInFlight"] = inFlight;
        extra["ProcSaveTm"] = 1;
        if (cipher)
            extra["security"] = security(true, cipher);
        if (compress) {
            extra["compress"]["open"] = true;
            extra["compress"]["type"] = compress;
        }
        if (keep)
            extra["KeepConnection"] = true;
        return extra;
    }
    // Answers out of order: the third block's answer comes long after the others'.
    bool answerOutOfOrder(int slowMs = 300, int othersMs = 10)
    {
        // Both rules go in one faults array: the first delays only the block with index 2 by
        // slowMs, the second, with no blockIndex, sets othersMs, so later blocks can be answered
        // before that one.
        Json::Value rules(Json::objectValue);
        Json::Value slow(Json::objectValue), rest(Json::objectValue);
        slow["mode"] = rest["mode"] = "delay";
        slow["blockIndex"] = 2;
        slow["ms"] = slowMs;
        rest["ms"] = othersMs;
        slow["count"] = rest["count"] = 0;
        rules["faults"].append(slow);
        rules["faults"].append(rest);
        return server.setFault(rules);
    }
    // Blocks (from 0) the server stored for this record.
    std::set<long long> storedBlocks(const std::string& id)
    {
        // The request header counts blocks from 1, so a blockIndex of 1 becomes block 0 here;
        // requests not marked stored are left out, so a refused block never appears.
        std::set<long long> out;
        for (const auto& r : requestsOf(id))
            if (r["stored"].asBool())
                out.insert(std::stoll(header(r, "blockIndex")) - 1);
        return out;
    }
    // The saved resume point lies at the end of blocks that are all stored.
    void expectSavedPointStored(const std::string& path, const std::string& id)
    {
        const Json::Value saved = progressOf(path, id);
        if (saved.isNull())
            return;  // nothing saved yet: the next run starts from the first block
        const long long lenSvr = saved["lenSvr"].asInt64();
        const std::set<long long> stored = storedBlocks(id);
        // Every block starting below the saved length must be stored: a lenSvr of 3 * B checks
        // blocks 0, 1 and 2, and 2 * B + 1 would also demand block 2.
        for (long long k = 0; k * B < lenSvr; ++k)
            EXPECT_TRUE(stored.count(k)) << "saved resume point " << lenSvr << " passes block " << k
                                         << ", which the server does not hold";
    }
};

class BlockInFlightWireTest : public BlockInFlightTest, public ::testing::WithParamInterface<WireRow> {};

// Every row runs with delayed, out-of-order answers; exactly kBlocks requests and kBlocks stored
// blocks show no block was sent twice, even with the short last block.
TEST_P(BlockInFlightWireTest, EveryBlockArrivesOnceAndTheCopyIsWhole)
{
    const WireRow& row = GetParam();
    ASSERT_TRUE(answerOutOfOrder());
    PageSession page;
    ASSERT_TRUE(openPage(page, settings(row.inFlight, row.cipher, row.compress, row.keep)));
    const std::string id = newRecordId();
    const std::string path = writeLines("blocks.txt", kBlocks * B - 777);

    std::vector<Json::Value> seen;
    const Json::Value end = postAndWait(page, id, path, Json::Value(Json::objectValue), 30000, &seen);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_EQ(requestsOf(id).size(), static_cast<size_t>(kBlocks));
    EXPECT_EQ(storedBlocks(id).size(), static_cast<size_t>(kBlocks));
    // Progress only ever reports whole blocks stored from the start.
    for (const auto& ev : seen) {
        if (ev["name"].asString() == "post_process") {
            EXPECT_EQ(ev["lenSvr"].asInt64() % B, 0) << ev;
        }
    }
    const Json::Value report = server.report();
    // With one in flight the server must never see two requests at once; with more, at least two
    // overlapping requests show blocks really travelled together.
    if (row.inFlight > 1)
        EXPECT_GE(report["maxConcurrent"].asInt(), 2);
    else
        EXPECT_EQ(report["maxConcurrent"].asInt(), 1);
}

// Rows cover one block at a time plain, two encrypted, and eight with encryption plus compression
// or with compression on kept connections.
INSTANTIATE_TEST_SUITE_P(
    Wire, BlockInFlightWireTest,
    ::testing::Values(WireRow{"OneAtATime", 1, nullptr, nullptr, false},
                      WireRow{"TwoEncrypted", 2, "aes-cbc", nullptr, false},
                      WireRow{"EightEncryptedAndCompressed", 8, "sm4", "gzip", false},
                      WireRow{"EightCompressedOnKeptConnections", 8, nullptr, "zip", true}),
    [](const ::testing::TestParamInfo<WireRow>& info) { return std::string(info.param.name); });

TEST_F(BlockInFlightTest, AMiddleBlockRefusedEndsTheRunAndTheResumeSendsWhatIsMissing)
{
    Json::Value refuse(Json::objectValue);
    // A status500 on block index 5 fails the run with value 11; since blocks ahead of it may be in
    // flight, the saved length is only bounded by 5 * B and then checked against stored blocks.
    refuse["mode"] = "status500";
    refuse["blockIndex"] = 5;
    ASSERT_TRUE(server.setFault(refuse));
    PageSession page;
    ASSERT_TRUE(openPage(page, settings(4)));
    const std::string id = newRecordId();
    const std::string path = writeLines("middle.txt", kBlocks * B);

    const Json::Value failed = postAndWait(page, id, path);
    EXPECT_EQ(failed["name"].asString(), "post_error") << failed;
    EXPECT_EQ(failed["value"].asInt(), 11) << failed;
    ASSERT_FALSE(progressOf(path, id).isNull());
    EXPECT_LE(progressOf(path, id)["lenSvr"].asInt64(), 5 * B);
    expectSavedPointStored(path, id);

    const Json::Value end = postAndWait(page, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(path, id));
    // A completed run leaves no progress record behind.
    EXPECT_TRUE(progressOf(path, id).isNull());
}

TEST_F(BlockInFlightTest, AStopSavesAPointBeforeEveryBlockInFlight)
{
    ASSERT_TRUE(answerOutOfOrder(400, 40));
    PageSession page;
    ASSERT_TRUE(openPage(page, settings(4)));
    const std::string id = newRecordId();
    // A file of 36 blocks, so the stop after block 6 comes well before the end while later blocks
    // may still be in flight; after clearing the delays the resume must finish the copy.
    const std::string path = writeLines("stopped.txt", 3 * kBlocks * B);

    page.send(PageSession::postFile(id, path));
    ASSERT_TRUE(waitForBlock(id, 6));
    page.send(PageSession::stopFile(id, true));
    const auto stopped = page.waitFinal(id, kFinals, 10000);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["name"].asString(), "post_stoped") << *stopped;
    expectSavedPointStored(path, id);

    ASSERT_TRUE(clearFaults());
    const Json::Value end = postAndWait(page, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(path, id));
}

TEST_F(BlockInFlightTest, KilledAtRandomMomentsTheSavedPointNeverPassesAMissingBlock)
{
    // Three kills, then a fourth round that clears the faults and runs to the end; each round
    // starts a fresh agent on the same record and file.
    constexpr int kRounds = 3;
    // About 2.5 s for the whole file, so the kills come mid-run, after a save or two.
    ASSERT_TRUE(answerOutOfOrder(600, 200));
    const std::string id = newRecordId();
    const std::string path = writeLines("killed.txt", 8 * kBlocks * B - 5);
    int savedRounds = 0;
    // A fixed seed gives the same kill delays every run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AgentProcess current;
        current.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
        ASSERT_TRUE(current.start()) << current.err();
        PageSession page;
        ASSERT_TRUE(openPage(page, settings(8, "aes-cbc"), &current));
        page.send(PageSession::postFile(id, path));
        if (round == kRounds) {
            ASSERT_TRUE(clearFaults());
            const auto end = page.waitFinal(id, kFinals, 30000);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1100, 1800)(random)));
        // The pid is read before the kill so its shared memory can be removed before the next
        // round's agent starts.
        const pid_t pid = current.child().pid();
        current.kill();
        removeSharedMemoryOf(pid);
        expectSavedPointStored(path, id);
        // A missing progress record reads as 0 here, so only kills that found a saved point count.
        savedRounds += progressOf(path, id)["lenSvr"].asInt64() > 0 ? 1 : 0;
    }
    EXPECT_GT(savedRounds, 0) << "no kill came after a save: the test checked nothing";
    EXPECT_TRUE(storedCopyMatches(path, id));
    // Once the last round completes, the progress record must be gone.
    EXPECT_TRUE(progressOf(path, id).isNull());
}

TEST_F(BlockInFlightTest, AServerThatRefusesBlocksOutOfOrderIsAnErrorThatResumesCleanly)
{
    const struct Row {
        const char* name;
        int inFlight;
    } rows[] = {{"one at a time is never out of order", 1}, {"eight in flight", 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One block at a time must complete under this fault; with eight in flight the run may
        // still complete if arrivals happen in order, otherwise it must fail with the out of order
        // message, keep a covered save point and resume once the fault is cleared.
        Json::Value inOrder(Json::objectValue);
        inOrder["mode"] = "inOrder";
        inOrder["count"] = 0;
        ASSERT_TRUE(server.setFault(inOrder));
        PageSession page;
        ASSERT_TRUE(openPage(page, settings(row.inFlight)));
        const std::string id = newRecordId();
        const std::string path = writeLines(std::string("ordered") + std::to_string(row.inFlight) + ".txt", 24 * B);

        const Json::Value first = postAndWait(page, id, path);
        if (row.inFlight == 1) {
            EXPECT_EQ(first["name"].asString(), "post_complete") << first;
        } else if (first["name"].asString() != "post_complete") {
            // Refused blocks are reported with the server's words and never counted as stored.
            EXPECT_EQ(first["name"].asString(), "post_error") << first;
            EXPECT_NE(first["msg"].asString().find("out of order"), std::string::npos) << first;
            expectSavedPointStored(path, id);
            ASSERT_TRUE(clearFaults());
            EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        }
        EXPECT_TRUE(storedCopyMatches(path, id));
        // Faults are cleared and the page closed after each row, so the next row starts with only
        // its own fault and a new page.
        ASSERT_TRUE(clearFaults());
        page.close();
    }
}
