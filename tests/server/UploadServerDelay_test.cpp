// The reference upload server's delayed answers: the block is checked and stored at once, the
// answer goes out later, and the wait holds no thread, so other connections are served meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BlockPoster.h"
#include "JsonText.h"
#include "RawConnection.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

// Block size in bytes; the offsets checked below are index times this value, for example 20000 for
// block 2.
constexpr int kBlock = 10000;

// Uses the steady clock, so a change to the wall clock cannot make a delay look shorter or longer.
long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(UploadServerDelay, HoldsTheAnswerOfEachMatchingBlockThenAnswersAsUsual)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* control;  // for /_control; null: the fault comes from the command line
        int hits;             // blocks 0 .. hits-1 are delayed, block `hits` is not
        int ms;
        bool clearAfter;  // the fault stays until cleared
    };
    // A rule comes either from /_control JSON or from --fault arguments; the "default ms" row
    // expects 100 ms where its argument gives no time.
    const Row rows[] = {
        {"control, the next request", {}, R"({"mode": "delay", "ms": 300})", 1, 300, false},
        {"control, every block until cleared", {}, R"({"mode": "delay", "ms": 30, "count": 0})", 3, 30, true},
        {"command line with ms", {"--fault", "delay:1:0:250"}, nullptr, 1, 250, false},
        {"command line, default ms", {"--fault", "delay:2"}, nullptr, 2, 100, false},
        {"command line, every block", {"--fault", "delay:0::50"}, nullptr, 3, 50, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a fresh server started with its own arguments, so no rule carries over
        // from the row before.
        UploadServerProcess server(r.args);
        ASSERT_TRUE(server.start()) << server.err();
        if (r.control) {
            ASSERT_TRUE(server.setFault(parseJson(r.control)));
        }
        std::string whole;
        for (int i = 0; i < r.hits; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // Sends block i of a four-block file, filled with pattern i+1; the answer must take at
            // least the delay and still report offset i*kBlock.
            const Reply reply = post(server.url(), blockOf("row", i, 4, static_cast<unsigned>(i) + 1, kBlock));
            EXPECT_GE(msSince(start), r.ms) << "block " << i;
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.json["offset"].asInt64(), i * kBlock) << reply.body;
            whole += pattern(kBlock, static_cast<unsigned>(i) + 1);
        }
        // A count-0 rule never runs out, so the follow-up block would also be delayed unless the
        // rule is cleared.
        if (r.clearAfter) {
            ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "none"})")));
        }
        // The block after the delayed ones is answered with the next offset, hits*kBlock.
        EXPECT_EQ(post(server.url(), blockOf("row", r.hits, 4, static_cast<unsigned>(r.hits) + 1, kBlock)).json["offset"].asInt64(), r.hits * kBlock);
        whole += pattern(kBlock, static_cast<unsigned>(r.hits) + 1);

        const Json::Value rep = server.report();
        // One log entry per posted block: the hits delayed ones plus the one after them.
        ASSERT_EQ(rep["requests"].size(), static_cast<unsigned>(r.hits + 1));
        for (int i = 0; i < r.hits; ++i) {
            const Json::Value& e = rep["requests"][i];
            EXPECT_EQ(e["fault"].asString(), "delay");
            EXPECT_TRUE(e["stored"].asBool());
            // A delayed request is still answered normally; delayMs records how long the answer
            // was held.
            EXPECT_EQ(e["answer"]["action"].asString(), "answer");
            EXPECT_EQ(e["answer"]["delayMs"].asInt(), r.ms);
        }
        // The last entry carries no fault, which shows the rule ran out or was cleared.
        EXPECT_FALSE(rep["requests"][r.hits].isMember("fault"));
        EXPECT_EQ(rep["active"].asInt(), 0);
        // The stored file must hold every block's pattern in order, so delayed blocks were written
        // just like the rest.
        EXPECT_TRUE(TempDir::readAll(server.storedFile("row")) == whole);
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(UploadServerDelay, OtherConnectionsAreServedWhileAnswersAreHeld)
{
    // One I/O thread: a delay that kept it would hold up every other connection too.
    UploadServerProcess server({"--threads", "1"});
    ASSERT_TRUE(server.start()) << server.err();
    // Kept equal to the ms of the rule below, which the elapsed-time check compares against.
    constexpr int kDelayMs = 3000;
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "delay", "ms": 3000, "count": 0, "id": "slow"})")));

    const auto start = std::chrono::steady_clock::now();
    RawConnection first(server.port());
    RawConnection second(server.port());
    // Raw connections send both slow blocks without waiting for answers, so the two delays run at
    // the same time.
    ASSERT_TRUE(first.send(rawRequest(blockOf("slow", 0, 4, 1, kBlock))));
    ASSERT_TRUE(second.send(rawRequest(blockOf("slow", 1, 4, 2, kBlock))));
    // Logged means stored; still active means the answer has not gone out.
    const Json::Value held =
        server.reportWhen([](const Json::Value& v) { return v["count"].asInt() == 2 && v["active"].asInt() == 2; });
    ASSERT_EQ(held["count"].asInt(), 2);
    ASSERT_EQ(held["active"].asInt(), 2);
    // Both blocks are already on disk while their answers are still held.
    EXPECT_EQ(TempDir::readAll(server.storedFile("slow")), pattern(kBlock, 1) + pattern(kBlock, 2));

    // Served on the single I/O thread during the hold; this would hang if the delay occupied that
    // thread.
    const Reply fast = post(server.url(), blockOf("fast", 0, 4, 1, kBlock));
    EXPECT_EQ(fast.json["offset"].asInt(), 0) << fast.body;
    EXPECT_EQ(server.exchange("GET", "/_control").status, 200);
    // Neither held connection has received anything yet.
    EXPECT_FALSE(first.readable());
    EXPECT_FALSE(second.readable());

    // Blocks until each connection has been answered and closed by the server.
    const std::string a = first.readToEnd();
    const std::string b = second.readToEnd();
    // The start time was taken before sending, so at least the full delay must have passed.
    EXPECT_GE(msSince(start), kDelayMs);
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
    EXPECT_NE(a.find(R"({"offset":0})"), std::string::npos) << a;
    EXPECT_NE(b.find(R"({"offset":10000})"), std::string::npos) << b;
    // The held requests stay counted until their answers have gone out.
    EXPECT_EQ(server.reportWhen([](const Json::Value& v) { return v["active"].asInt() == 0; })["active"].asInt(), 0);
    EXPECT_EQ(server.stop(), 0);
}

TEST(UploadServerDelay, ClientThatGivesUpLeavesTheBlockStoredAndStopsCounting)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // Far longer than the test waits: the request must end with its connection, not the delay.
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "delay", "ms": 60000, "count": 0})")));

    struct Row {
        const char* name;
        const char* id;
        void (*giveUp)(RawConnection& c);
    };
    // The two ways a client can give up: an orderly close and an abortive reset.
    const Row rows[] = {
        {"closes", "closed", [](RawConnection& c) { c.close(); }},
        {"resets", "reset", [](RawConnection& c) { c.abort(); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Emptying the report makes this row's request entry 0 and its count start at zero.
        ASSERT_EQ(server.exchange("DELETE", "/_report").status, 200);
        RawConnection c(server.port());
        // Sends block 2 of a four-block file, so its data lands at offset 20000 and the stored
        // file is three blocks long.
        ASSERT_TRUE(c.send(rawRequest(blockOf(r.id, 2, 4, 3, kBlock))));
        Json::Value rep =
            server.reportWhen([](const Json::Value& v) { return v["count"].asInt() == 1 && v["active"].asInt() == 1; });
        ASSERT_EQ(rep["count"].asInt(), 1);
        ASSERT_EQ(rep["active"].asInt(), 1);
        // The 60-second delay is holding the answer, so nothing can be read yet.
        EXPECT_FALSE(c.readable());
        r.giveUp(c);

        // The count drops as soon as the connection ends, long before the delay would expire.
        rep = server.reportWhen([](const Json::Value& v) { return v["active"].asInt() == 0; });
        EXPECT_EQ(rep["active"].asInt(), 0);
        const Json::Value& e = rep["requests"][0];
        EXPECT_EQ(e["fault"].asString(), "delay");
        EXPECT_TRUE(e["stored"].asBool());
        const std::string stored = TempDir::readAll(server.storedFile(r.id));
        // Stored size must be 30000 bytes; blocks 0 and 1 were never sent, so only the last 10000
        // bytes are compared with pattern 3.
        EXPECT_TRUE(stored.size() == 3u * kBlock && stored.substr(2 * kBlock) == pattern(kBlock, 3));
    }

    // The rule is still pending, and the server answers normally once it is cleared.
    const Json::Value status = parseJson(server.exchange("GET", "/_control").body);
    // A count-0 rule is still present after it has delayed both requests.
    ASSERT_EQ(status["faults"].size(), 1u);
    EXPECT_EQ(status["faults"][0]["mode"].asString(), "delay");
    EXPECT_EQ(status["faults"][0]["ms"].asInt(), 60000);
    ASSERT_TRUE(server.setFault(parseJson(R"({"mode": "none"})")));
    EXPECT_EQ(post(server.url(), blockOf("after", 0, 4, 1, kBlock)).json["offset"].asInt(), 0);
    EXPECT_EQ(server.stop(), 0);
}

TEST(UploadServerDelay, ControlRefusesDelaysItCannotUse)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // Each body breaks a rule on ms: a negative value, a string, a value above 3600000, or a
    // number that is not whole.
    for (const char* body : {R"({"mode": "delay", "ms": -1})", R"({"mode": "delay", "ms": "50"})",
                             R"({"mode": "delay", "ms": 3600001})", R"({"mode": "delay", "ms": 1.5})"}) {
        SCOPED_TRACE(body);
        const auto r = server.exchange("POST", "/_control", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(parseJson(r.body)["error"].asString().empty()) << r.body;
    }
    // Refused bodies leave no rule behind.
    EXPECT_EQ(parseJson(server.exchange("GET", "/_control").body)["faults"].size(), 0u);
}

}  // namespace
