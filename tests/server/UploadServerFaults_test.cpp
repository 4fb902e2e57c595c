// The reference upload server's injected faults: each hits the requests it was set for, then
// the server behaves normally again.
#include <gtest/gtest.h>

#include "BlockPoster.h"
#include "JsonText.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

// Block `index` of the three-block file "faulty" unless named otherwise.
Block faultyBlock(int index, const std::string& id = "faulty")
{
    // The block index also serves as the pattern seed, and the expected offsets below are the
    // index times 10000.
    return blockOf(id, index, 3, static_cast<unsigned>(index));
}

// One row of the fault table: the control JSON to set, the block that should meet the rule, what
// the report should log for it, and a check on the failed reply given the offset that block would
// normally get.
struct FaultCase {
    const char* name;
    const char* control;  // JSON for /_control
    int blockIndex;       // the block that meets the fault (earlier ones must not)
    const char* reportedMode;
    const char* reportedAction;
    void (*check)(const Reply&, long long offset);
};

TEST(UploadServerFaults, EachModeHitsItsRequestsThenRevertsToNormal)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // Each case sets one rule that should hit exactly one request, which the retry after it
    // confirms.
    const FaultCase cases[] = {
        {"status 500", R"({"mode": "status500"})", 0, "status", "answer",
         [](const Reply& r, long long) { EXPECT_EQ(r.status, 500); }},
        {"other status", R"({"mode": "status", "status": 404})", 0, "status", "answer",
         [](const Reply& r, long long) { EXPECT_EQ(r.status, 404); }},
        {"body that is no JSON", R"({"mode": "notJson"})", 0, "notJson", "answer",
         [](const Reply& r, long long) {
             EXPECT_EQ(r.status, 200);
             EXPECT_TRUE(r.json.isNull()) << r.body;
         }},
        {"JSON array", R"({"mode": "notJson", "body": "[1,2]"})", 0, "notJson", "answer",
         [](const Reply& r, long long) { EXPECT_EQ(r.body, "[1,2]"); }},
        {"wrong offset", R"({"mode": "wrongOffset", "msg": "disk full"})", 0, "wrongOffset", "answer",
         [](const Reply& r, long long offset) {
             EXPECT_EQ(r.status, 200);
             EXPECT_NE(r.json["offset"].asInt64(), offset);
             EXPECT_EQ(r.json["msg"].asString(), "disk full");
         }},
        {"drop", R"({"mode": "drop"})", 0, "drop", "drop",
         [](const Reply& r, long long) { EXPECT_EQ(r.code, CURLE_GOT_NOTHING); }},
        {"reset", R"({"mode": "reset"})", 0, "reset", "reset",
         [](const Reply& r, long long) { EXPECT_EQ(r.code, CURLE_RECV_ERROR); }},
        {"stall", R"({"mode": "stall"})", 0, "stall", "stall",
         [](const Reply& r, long long) { EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT); }},
        {"only block 2", R"({"mode": "status500", "blockIndex": 2})", 2, "status", "answer",
         [](const Reply& r, long long) { EXPECT_EQ(r.status, 500); }},
        {"only another file", R"({"mode": "status500", "id": "other"})", 0, "", "answer",
         [](const Reply& r, long long offset) { EXPECT_EQ(r.json["offset"].asInt64(), offset); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value control = parseJson(c.control);
        // clear makes this case's rule the only one set.
        control["clear"] = true;
        ASSERT_TRUE(server.setFault(control));
        // Emptying the report makes request entries start at this case's first post, so entry
        // blockIndex is the one that met the rule.
        ASSERT_EQ(server.exchange("DELETE", "/_report").status, 200);

        // Blocks before the targeted one pass untouched.
        for (int i = 0; i < c.blockIndex; ++i)
            EXPECT_EQ(post(server.url(), faultyBlock(i)).json["offset"].asInt64(), i * 10000LL);
        PostOptions opt;
        // A 1.5-second client time-out: a stalled answer never arrives, so post returns a time-out
        // code.
        opt.timeoutMs = 1500;  // a stalled answer shows as a client time-out
        const Reply hit = post(server.url(), faultyBlock(c.blockIndex), opt);
        c.check(hit, c.blockIndex * 10000LL);
        // Then the same block goes through.
        const Reply again = post(server.url(), faultyBlock(c.blockIndex));
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.json["offset"].asInt64(), c.blockIndex * 10000LL) << again.body;

        const Json::Value rep = server.report();
        const Json::Value& e = rep["requests"][c.blockIndex];
        // For the "only another file" case an empty mode is expected; asString on a missing member
        // gives an empty string.
        EXPECT_EQ(e["fault"].asString(), c.reportedMode);
        EXPECT_EQ(e["answer"]["action"].asString(), c.reportedAction);
        // The retry's entry, right after the faulted one, carries no fault.
        EXPECT_FALSE(rep["requests"][c.blockIndex + 1].isMember("fault"));
    }
    // Only the "only block 2" case writes block 2 of "faulty", using pattern 2, so the bytes from
    // offset 20000 on must match that pattern.
    const std::string whole = TempDir::readAll(server.storedFile("faulty"));
    EXPECT_EQ(whole.substr(20000), pattern(10000, 2));
    EXPECT_EQ(server.stop(), 0);
}

TEST(UploadServerFaults, FieldsGoWithTheFirstBlockOnly)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // A fields rule on block 0 with no fields given: the answer's fields carry svrFileId set to
    // the file id.
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "fields", "blockIndex": 0})")));
    const Reply first = post(server.url(), faultyBlock(0));
    EXPECT_EQ(first.json["offset"].asInt(), 0);
    EXPECT_EQ(first.json["fields"]["svrFileId"].asString(), "faulty");
    const Reply second = post(server.url(), faultyBlock(1));
    EXPECT_EQ(second.json["offset"].asInt(), 10000);
    // Block 1 does not match blockIndex 0, so its answer has no fields.
    EXPECT_FALSE(second.json.isMember("fields"));

    // Given fields are sent back as they are, also ones that are no object.
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "fields", "blockIndex": 0, "fields": {"a": 1, "b": "x"}})")));
    EXPECT_EQ(post(server.url(), faultyBlock(0, "next")).json["fields"], parseJson(R"({"a": 1, "b": "x"})"));
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "fields", "blockIndex": 0, "fields": [1]})")));
    // An array given as fields is passed through unchanged, and the block is still stored.
    EXPECT_TRUE(post(server.url(), faultyBlock(0, "third")).json["fields"].isArray());
    EXPECT_EQ(TempDir::readAll(server.storedFile("third")), pattern(10000, 0));
}

TEST(UploadServerFaults, CountsAndCommandLineFaults)
{
    // As the posts below show, the first rule answers 500 twice and the second drops one request
    // for block 1.
    UploadServerProcess server({"--fault", "status500:2", "--fault", "drop:1:1"});
    ASSERT_TRUE(server.start()) << server.err();
    EXPECT_EQ(post(server.url(), faultyBlock(0)).status, 500);
    EXPECT_EQ(post(server.url(), faultyBlock(0)).status, 500);
    // Third post: the 500 rule has run out, and block 0 is stored.
    EXPECT_EQ(post(server.url(), faultyBlock(0)).json["offset"].asInt(), 0);
    // Block 0 went through untouched earlier, so the drop rule is waiting for block 1.
    EXPECT_EQ(post(server.url(), faultyBlock(1)).code, CURLE_GOT_NOTHING);
    EXPECT_EQ(post(server.url(), faultyBlock(1)).json["offset"].asInt(), 10000);

    // Count 0 keeps a fault until it is cleared.
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "status500", "count": 0})")));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post(server.url(), faultyBlock(2)).status, 500);
    // Mode none removes the count-0 rule.
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "none"})")));
    EXPECT_EQ(post(server.url(), faultyBlock(2)).json["offset"].asInt(), 20000);
    EXPECT_EQ(server.stop(), 0);
}

TEST(UploadServerFaults, ControlRefusesWhatItCannotUse)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // Each body is refused for a different reason: not JSON, not an object, an unknown mode, a
    // count given as a string, a keyHex value, and faults given as an object.
    for (const char* body : {"not json", "[1]", R"({"mode": "explode"})", R"({"mode": "status", "count": "2"})",
                             R"({"keyHex": "abc"})", R"({"faults": {}})"}) {
        SCOPED_TRACE(body);
        const auto r = server.exchange("POST", "/_control", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(parseJson(r.body)["error"].asString().empty()) << r.body;
    }
    // Nothing of a refused call was kept.
    EXPECT_EQ(parseJson(server.exchange("GET", "/_control").body)["faults"].size(), 0u);
    // A path the server does not know gets 404.
    EXPECT_EQ(server.exchange("GET", "/nothing").status, 404);
}

}  // namespace
