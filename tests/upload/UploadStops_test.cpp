// Uploads that end short: stops by the page, a killed agent, failed blocks; and how each resumes.
#include <unistd.h>

#include <sstream>

#include "UploadFixture.h"

using namespace uploadtest;

namespace {

// Builds a server rule that holds a block's answer back. The rule's blockIndex counts from 0, so
// stall(1) hangs the block whose blockIndex header is "2", as the expectations below show.
Json::Value stall(int blockIndex)
{
    Json::Value rule(Json::objectValue);
    rule["mode"] = "stall";
    rule["blockIndex"] = blockIndex;
    return rule;
}

}  // namespace

// Runs once for each value of the stop's tip flag. With true the agent ends the run with
// "post_stoped"; with false it sends no final event, so the test waits for the progress file
// instead.
TEST_F(UploadTest, StopMidUploadSavesProgressAndTheNextPostResumes)
{
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip true" : "tip false");
        PageSession page;
        ASSERT_TRUE(openPage(page));
        const std::string id = newRecordId();
        // 2,500,000 bytes make three blocks: the first two end at 1048576 and 2097152 bytes, and
        // the last holds the remaining 402848.
        const std::string path = dir.writePattern(std::string("stopped-") + (tip ? "t" : "f") + ".bin", 2500000);
        ASSERT_TRUE(fault(id, stall(1)));

        page.send(PageSession::postFile(id, path));
        // The header's index counts from 1, so this waits until the stalled second block has
        // reached the server.
        ASSERT_TRUE(waitForBlock(id, 2));
        // While the second block hangs, the ticks report what the server holds.
        const auto tick = waitTick(page, id, 1048576);
        ASSERT_TRUE(tick);
        // The server's byte count arrives as a JSON integer, while the other tick members are
        // strings.
        EXPECT_TRUE((*tick)["lenSvr"].isIntegral());
        for (const char* text : {"percent", "time", "lenPost", "speed"})
            EXPECT_TRUE((*tick)[text].isString()) << text;

        // Sent while the second block still hangs, so the stop lands in the middle of a transfer.
        page.send(PageSession::stopFile(id, tip));
        if (tip) {
            const auto end = page.waitFinal(id, kFinals, 5000);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "post_stoped");
        } else {
            // Without the tip there is no event to wait for, so the written progress file is the
            // sign that the stop took effect.
            ASSERT_TRUE(eventually([&] { return !progressOf(path, id).isNull(); }, 5000));
        }
        // Exactly one final event (none without the tip).
        for (const auto& v : page.quiet(1200))
            EXPECT_EQ(kFinals.count(v["name"].asString()), 0u) << v;

        // Only the first block counts as stored: the stalled block never got an answer, so lenSvr
        // stays at 1048576.
        const Json::Value saved = progressOf(path, id);
        EXPECT_EQ(saved["lenSvr"].asInt64(), 1048576) << saved;
        EXPECT_EQ(saved["id"].asString(), id);

        // Faults are cleared first, or the resumed second block would stall again.
        ASSERT_TRUE(clearFaults());
        // The same post now resumes from the saved 1048576 bytes rather than from zero.
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        // The stalled second block, then the resumed run from the second block on.
        EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "2", "3"}));
        EXPECT_TRUE(storedCopyMatches(path, id));
        // A finished upload leaves no progress file behind.
        EXPECT_TRUE(progressOf(path, id).isNull());
    }
}

// The killed agent saves nothing of its own, so the resume point comes from the last tick the page
// saw and is handed back in the post.
TEST_F(UploadTest, AKilledAgentResumesFromWhatThePageKnows)
{
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("killed.bin", 2500000);
    long long lenSvr = 0;
    {
        PageSession page;
        ASSERT_TRUE(openPage(page));
        ASSERT_TRUE(fault(id, stall(1)));
        page.send(PageSession::postFile(id, path));
        ASSERT_TRUE(waitForBlock(id, 2));
        const auto tick = waitTick(page, id, 1048576);
        ASSERT_TRUE(tick);
        lenSvr = (*tick)["lenSvr"].asInt64();
        // The pid is read before the kill, because removeSharedMemoryOf still needs it once the
        // process is gone.
        const pid_t pid = agent.child().pid();
        agent.kill();
        removeSharedMemoryOf(pid);
    }
    EXPECT_EQ(lenSvr, 1048576);
    ASSERT_TRUE(clearFaults());

    // A second agent with the same page key as the fixture's takes over from the dead one.
    AgentProcess again;
    again.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
    ASSERT_TRUE(again.start()) << again.err();
    PageSession page;
    // The page connects to the new agent's port rather than the fixture's.
    ASSERT_TRUE(openPage(page, Json::Value(Json::objectValue), &again));
    Json::Value extra(Json::objectValue);
    // The count the page last saw, given back so the new run starts at this offset.
    extra["lenSvr"] = static_cast<Json::Int64>(lenSvr);
    EXPECT_EQ(postAndWait(page, id, path, extra)["name"].asString(), "post_complete");
    // Block 2 appears twice, once stalled before the kill and once in the resumed run, followed by
    // block 3.
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "2", "3"}));
    EXPECT_TRUE(storedCopyMatches(path, id));
}

// Each row makes one run fail in its own way and checks the code and message. It then checks that
// the progress file lets a clean run finish.
TEST_F(UploadTest, AFailedBlockEndsTheRunAndTheProgressFileResumesIt)
{
    // Where the post goes: the fixture's server, a port with no listener, or an https address on
    // the server's plain HTTP port.
    enum class Address { Server, NothingListening, TlsToPlainServer };
    struct Row {
        const char* name;
        Json::Value rule;  // a fault of the server, or null
        Address address;
        int code;
        const char* msg;  // the exact "msg", or with a leading '~' a part of it
        long long lenSvr;
    };
    auto rule = [](const char* mode, int blockIndex) {
        Json::Value r(Json::objectValue);
        r["mode"] = mode;
        r["blockIndex"] = blockIndex;
        return r;
    };
    // With index 0 the very first block is refused, so nothing is stored and the saved count is 0.
    Json::Value notFound = rule("status", 0);
    notFound["status"] = 404;
    // A first answer that would have been taken (the right offset) but is far too long.
    Json::Value flood = rule("fields", 0);
    // The padding alone is 2 MiB, well past the 1 MiB an answer may have.
    flood["fields"]["padding"] = std::string(2 * 1024 * 1024, 'x');
    const Row rows[] = {
        // A server that says nothing of its own gets the code's sentence.
        {"status 500", rule("status500", 1), Address::Server, 11, "the server failed or its answer is not a readable JSON object", 1048576},
        {"answer is not JSON", rule("notJson", 1), Address::Server, 11, "the server failed or its answer is not a readable JSON object", 1048576},
        {"wrong offset", rule("wrongOffset", 2), Address::Server, 0, "offset does not match (injected fault)", 2097152},
        {"status 404", notFound, Address::Server, 0, "a block was not stored", 0},
        {"answer over 1 MiB", flood, Address::Server, 11, "the server's answer is larger than 1 MiB", 0},
        // A failed transfer says why, in libcurl's words.
        {"connection closed without an answer", rule("drop", 1), Address::Server, 0, "~Empty reply", 1048576},
        {"connection reset while the answer is awaited", rule("reset", 2), Address::Server, 1, "~reset", 2097152},
        {"nothing listening", Json::Value(), Address::NothingListening, 12, "~onnect", 0},
        {"TLS refused by a plain server", Json::Value(), Address::TlsToPlainServer, 0, "~SSL", 0},
    };
    // Each row gets its own record id and file, so requests and progress files of earlier rows
    // never mix in.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = newRecordId();
        const std::string path = dir.writePattern(id + ".bin", 2500000);
        {
            PageSession page;
            Json::Value extra(Json::objectValue);
            // A UrlPost in extra replaces the server's address, because config only adds its own
            // when none is given.
            if (row.address == Address::NothingListening)
                extra["UrlPost"] = "http://127.0.0.1:" + std::to_string(freePort()) + "/upload";
            else if (row.address == Address::TlsToPlainServer)
                extra["UrlPost"] = "https://127.0.0.1:" + std::to_string(server.port()) + "/upload";
            // Rows with a null rule need no server fault, since their address alone makes the run
            // fail.
            if (!row.rule.isNull()) {
                ASSERT_TRUE(fault(id, row.rule));
            }
            ASSERT_TRUE(openPage(page, extra));
            const Json::Value end = postAndWait(page, id, path);
            EXPECT_EQ(end["name"].asString(), "post_error") << end;
            EXPECT_TRUE(end["value"].isIntegral()) << end;
            EXPECT_EQ(end["value"].asInt(), row.code) << end;
            // A leading '~' asks only for a part of the message; row.msg + 1 skips the marker, so
            // "~reset" looks for "reset".
            if (row.msg[0] == '~') {
                EXPECT_NE(end["msg"].asString().find(row.msg + 1), std::string::npos) << end;
            } else {
                EXPECT_EQ(end["msg"].asString(), row.msg);
            }
        }
        // The saved count is what the server held before the failing block. A failure at rule
        // index 1 leaves 1048576, at index 2 leaves 2097152, and at index 0 or before any transfer
        // leaves 0.
        const Json::Value saved = progressOf(path, id);
        EXPECT_EQ(saved["lenSvr"].asInt64(), row.lenSvr) << saved;

        // The retry uses the default address with no faults, so it must complete from the saved
        // count.
        ASSERT_TRUE(clearFaults());
        PageSession page;
        ASSERT_TRUE(openPage(page));
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
        EXPECT_TRUE(storedCopyMatches(path, id));
        EXPECT_TRUE(progressOf(path, id).isNull());
    }
}

// Files refused by the checks before any transfer end with one error event, with no progress file
// and no request on the server.
TEST_F(UploadTest, FilesRefusedBeforeTheRunSaveNothing)
{
    struct Row {
        const char* name;
        long long size;
        const char* sizeLimit;
        int code;
    };
    const Row rows[] = {
        {"empty file", 0, "0", 5},
        {"over the page's size limit", 2500000, "2499999", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageSession page;
        Json::Value extra(Json::objectValue);
        // The limit is sent as a string; 2499999 is one byte short of the 2,500,000-byte file.
        extra["FileSizeLimit"] = row.sizeLimit;
        ASSERT_TRUE(openPage(page, extra));
        const std::string id = newRecordId();
        const std::string path = dir.writePattern(id + ".bin", row.size);
        std::vector<Json::Value> seen;
        const Json::Value end = postAndWait(page, id, path, Json::Value(Json::objectValue), 10000, &seen);
        EXPECT_EQ(end["name"].asString(), "post_error") << end;
        EXPECT_EQ(end["value"].asInt(), row.code);
        // The error is the only event: no tick came before it.
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_TRUE(page.quiet(500).empty());
        EXPECT_TRUE(progressOf(path, id).isNull());
        // Nothing reached the server for this record.
        EXPECT_TRUE(requestsOf(id).empty());
    }
}

// A file cut shorter during the run ends it with code 2 instead of posting a short last block.
TEST_F(UploadTest, AFileThatShrankIsNotPostedShort)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("shrinking.bin", 2500000);
    // The second block's answer is held back while the file shrinks under the upload.
    Json::Value rule(Json::objectValue);
    // Rule index 1 holds back the second block's answer for 800 ms, which is time enough to
    // truncate the file.
    rule["mode"] = "delay";
    rule["ms"] = 800;
    rule["blockIndex"] = 1;
    ASSERT_TRUE(fault(id, rule));
    page.send(PageSession::postFile(id, path));
    ASSERT_TRUE(waitForBlock(id, 2));
    // 2,200,000 bytes leave only 102848 bytes after offset 2097152, short of the 402848 the third
    // block needs.
    ASSERT_EQ(::truncate(path.c_str(), 2200000), 0);

    // The last block can no longer be read whole: it is never posted.
    const auto end = page.waitFinal(id, kFinals, 10000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
    EXPECT_EQ((*end)["value"].asInt(), 2);
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2"}));
    const Json::Value saved = progressOf(path, id);
    // Both blocks already sent count as stored, and lenFile keeps the size the run started with.
    EXPECT_EQ(saved["lenSvr"].asInt64(), 2097152);
    EXPECT_EQ(saved["lenFile"].asInt64(), 2500000);

    // The blocks on the server belong to the longer file: the next run starts over.
    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    // The new run posts all three blocks of the 2,200,000-byte file: 1048576, 1048576 and 102848
    // bytes.
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2", "1", "2", "3"}));
    EXPECT_TRUE(storedCopyMatches(path, id));
}

// A post for a record that is already running starts no second run.
TEST_F(UploadTest, ASecondPostOfARunningFileIsIgnored)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("twice.bin", 2500000);
    ASSERT_TRUE(fault(id, stall(1)));
    page.send(PageSession::postFile(id, path));
    page.send(PageSession::postFile(id, path));
    ASSERT_TRUE(waitForBlock(id, 2));
    // The half-second pause gives a second run time to show up in the server's log.
    page.quiet(500);
    EXPECT_EQ(blockIndexes(id), (std::vector<std::string>{"1", "2"}));

    // The stop ends the only run, and the ignored post must not bring a final event of its own.
    page.send(PageSession::stopFile(id, true));
    std::vector<Json::Value> seen;
    ASSERT_TRUE(page.waitFinal(id, {"post_stoped"}, 5000, &seen));
    size_t finals = 0;
    // Any final event after post_stoped would have come from the second post.
    for (const auto& v : page.quiet(1000))
        finals += kFinals.count(v["name"].asString());
    EXPECT_EQ(finals, 0u);
}

// Commands naming records the agent has never seen get no event back within 700 ms.
TEST_F(UploadTest, CommandsWithoutAnAnswer)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string path = dir.writePattern("quiet.bin", 1000);
    Json::Value cmd(Json::objectValue);
    for (const char* name : {"stop_queue", "del_file", "stop_file"}) {
        cmd["name"] = name;
        cmd["id"] = newRecordId();
        page.send(cmd);
    }
    EXPECT_TRUE(page.quiet(700).empty());
}

// A resume count from the page that falls inside a block is rounded down to that block's start.
TEST_F(UploadTest, AResumePointInsideABlockFallsBackToItsStart)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("inside.bin", 2500000);
    Json::Value rule(Json::objectValue);
    rule["mode"] = "status500";
    rule["blockIndex"] = 1;
    // Rule index 1 fails the second block, leaving only the first on the server.
    ASSERT_TRUE(fault(id, rule));
    ASSERT_EQ(postAndWait(page, id, path)["name"].asString(), "post_error");
    // With the progress file gone, the count sent by the page is the only resume point left.
    boost::filesystem::remove(progressFileOf(path, id));

    // The page only knows a count inside the second block.
    Json::Value extra(Json::objectValue);
    // 1500000 lies between 1048576 and 2097152, which is inside the second block.
    extra["lenSvr"] = 1500000;
    EXPECT_EQ(postAndWait(page, id, path, extra)["name"].asString(), "post_complete");
    const auto requests = requestsOf(id);
    // The four requests are the first block, the failed second, then the resent second and the
    // third.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(header(requests[2], "blockIndex"), "2");
    // A request's lenSvr header gives the offset after its block, so 2097152 shows that the resent
    // second block began at 1048576 and not at 1500000.
    EXPECT_EQ(header(requests[2], "lenSvr"), "2097152");
    EXPECT_EQ(header(requests[3], "lenSvr"), "2500000");
    EXPECT_TRUE(storedCopyMatches(path, id));
}

// Quitting while a block's transfer hangs must still end the agent with exit status 0.
TEST_F(UploadTest, QuittingDuringAnUploadEndsCleanly)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("quit.bin", 2500000);
    ASSERT_TRUE(fault(id, stall(1)));
    page.send(PageSession::postFile(id, path));
    // Two logged requests mean the second block is now hanging in the stall.
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    // The second block hangs in its transfer: quitting must stop it and still exit normally.
    EXPECT_EQ(agent.stop(8000), 0) << agent.err();
    // The stop message in the log shows that the agent went through its own shutdown.
    EXPECT_NE(agent.log().find("Upload agent stopped"), std::string::npos);
}
