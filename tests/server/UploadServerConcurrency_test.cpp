// The reference upload server's count of block requests in progress and the most at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockPoster.h"
#include "JsonText.h"
#include "RawConnection.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

// Builds the complete request for the default block of the given id, head and body together, for
// tests that write straight to a RawConnection instead of going through post; requestHead, used
// further down, sends only the head.
std::string wholeRequest(const std::string& id)
{
    return rawRequest(blockOf(id));
}

class UploadServerConcurrency : public ::testing::Test {
protected:
    // Each test starts its own server process, and a failed start stops the test with the server's
    // error output attached.
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.err(); }

public:
    // Waits through reportWhen for a report whose active count equals n and returns it, so the
    // checks that follow read a settled state instead of racing the server.
    Json::Value reportWhenActive(int n)
    {
        return m_server.reportWhen([n](const Json::Value& r) { return r["active"].asInt() == n; });
    }

    // Public so that the row functions in the tests, which get the fixture by reference, can reach
    // the server.
    UploadServerProcess m_server;
};

TEST_F(UploadServerConcurrency, StalledRequestsCountUntilTheirConnectionsClose)
{
    // The next two block requests stall, so both stay open and counted until the client side ends
    // them.
    ASSERT_TRUE(m_server.setFault(parseJson(R"({"mode": "stall", "count": 2})")));
    RawConnection first(m_server.port());
    RawConnection second(m_server.port());
    ASSERT_TRUE(first.send(wholeRequest("first")));
    ASSERT_TRUE(second.send(wholeRequest("second")));

    // Counted from the header on, logged once the body is in: both together mean both stall.
    Json::Value r = m_server.reportWhen([](const Json::Value& v) { return v["active"].asInt() == 2 && v["count"].asInt() == 2; });
    EXPECT_EQ(r["active"].asInt(), 2);
    EXPECT_EQ(r["maxConcurrent"].asInt(), 2);
    EXPECT_EQ(r["count"].asInt(), 2);

    // Closing the first connection must give back its count while the second stays stalled;
    // maxConcurrent keeps its peak of 2.
    first.close();
    r = reportWhenActive(1);
    EXPECT_EQ(r["active"].asInt(), 1);
    EXPECT_EQ(r["maxConcurrent"].asInt(), 2);

    // Emptying the report starts the maximum again from what is in progress.
    ASSERT_EQ(m_server.exchange("DELETE", "/_report").status, 200);
    r = m_server.report();
    EXPECT_EQ(r["active"].asInt(), 1);
    EXPECT_EQ(r["maxConcurrent"].asInt(), 1);

    // An abrupt reset must be counted down just as an orderly close is, leaving the maximum of 1
    // set by the report reset.
    second.abort();
    r = reportWhenActive(0);
    EXPECT_EQ(r["active"].asInt(), 0);
    EXPECT_EQ(r["maxConcurrent"].asInt(), 1);
    // resetReport through the control endpoint also clears the maximum, which drops to 0 because
    // nothing is active.
    ASSERT_TRUE(m_server.setFault(parseJson(R"({"resetReport": true})")));
    EXPECT_EQ(m_server.report()["maxConcurrent"].asInt(), 0);
}

TEST_F(UploadServerConcurrency, ParallelPostsFromTwoThreadsOverlap)
{
    // Both posts stall, so each thread blocks inside post until its connection ends.
    ASSERT_TRUE(m_server.setFault(parseJson(R"({"mode": "stall", "count": 2})")));
    const std::string url = m_server.url();
    std::vector<std::thread> senders;
    for (const char* id : {"left", "right"})
        senders.emplace_back([url, id] {
            PostOptions opt;
            opt.timeoutMs = 20000;  // ended sooner: the server is stopped below
            post(url, blockOf(id), opt);
        });
    // Two requests active at once shows that the posts from the two threads overlapped at the
    // server.
    const Json::Value r = reportWhenActive(2);
    EXPECT_EQ(r["maxConcurrent"].asInt(), 2);
    // Stopping the server ends both stalled requests; the clients then see the connection close.
    const int status = m_server.stop();
    EXPECT_EQ(status, 0) << m_server.err();
    // Joined only after stop: until then the stalled posts return only at their 20-second
    // time-out.
    for (auto& t : senders)
        t.join();
}

TEST_F(UploadServerConcurrency, SequentialRequestsNeverOverlap)
{
    struct Row {
        const char* name;
        bool keepAlive;
    };
    // Sequential sending is tried two ways: a new connection for each post, and one curl handle
    // reused to keep a single connection alive.
    const Row rows[] = {{"a connection each", false}, {"one kept-alive connection", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(m_server.exchange("DELETE", "/_report").status, 200);
        CurlHandle handle = newCurl();
        PostOptions opt;
        // Keep-alive needs HTTP/1.1 and the shared handle, and the block's own Connection header
        // is removed below so it does not end the connection.
        if (r.keepAlive) {
            opt.http10 = false;
            opt.reuse = handle.get();
        }
        for (int i = 0; i < 5; ++i) {
            Block b = blockOf("seq");
            if (r.keepAlive)
                b.headers.erase("Connection");
            // Every post sends the same default block of "seq", so each answer's offset is 0.
            ASSERT_EQ(post(m_server.url(), b, opt).json["offset"].asInt(), 0);
        }
        const Json::Value rep = m_server.report();
        EXPECT_EQ(rep["count"].asInt(), 5);
        EXPECT_EQ(rep["active"].asInt(), 0);
        // Five posts with none overlapping: the peak is 1 and nothing is left active.
        EXPECT_EQ(rep["maxConcurrent"].asInt(), 1);
    }
}

TEST_F(UploadServerConcurrency, EveryWayARequestEndsGivesItsCountBack)
{
    // A stalled request held open throughout: a count given back twice would take it to 0.
    ASSERT_TRUE(m_server.setFault(parseJson(R"({"mode": "stall", "id": "witness"})")));
    RawConnection witness(m_server.port());
    ASSERT_TRUE(witness.send(wholeRequest("witness")));
    // From here on, every report includes this one active request, and each row adds at most one
    // more.
    ASSERT_EQ(reportWhenActive(1)["active"].asInt(), 1);

    struct Row {
        const char* name;
        const char* fault;  // for /_control, aimed at the file "row"; null: none
        int counted;        // 1 for a block request, 0 for any other
        // A plain function pointer is enough because none of the row lambdas capture anything.
        void (*run)(UploadServerConcurrency& t);
    };
    const Row rows[] = {
        {"answered", nullptr, 1, [](UploadServerConcurrency& t) { EXPECT_EQ(post(t.m_server.url(), blockOf("row")).status, 200); }},
        {"not a block request", nullptr, 0,
         [](UploadServerConcurrency& t) {
             EXPECT_EQ(t.m_server.exchange("GET", "/_control").status, 200);
             EXPECT_EQ(t.m_server.exchange("POST", "/_report").status, 405);
             EXPECT_EQ(t.m_server.exchange("GET", "/nothing").status, 404);
         }},
        {"dropped by a fault", R"({"mode": "drop", "id": "row"})", 1,
         [](UploadServerConcurrency& t) { EXPECT_EQ(post(t.m_server.url(), blockOf("row")).code, CURLE_GOT_NOTHING); }},
        {"reset by a fault", R"({"mode": "reset", "id": "row"})", 1,
         [](UploadServerConcurrency& t) { EXPECT_EQ(post(t.m_server.url(), blockOf("row")).code, CURLE_RECV_ERROR); }},
        {"header refused for the body it announces", nullptr, 0,
         [](UploadServerConcurrency& t) {
             RawConnection c(t.m_server.port());
             // Announces a body of 2^40 bytes; this row's counted value of 0 requires that a
             // header refused this way is never counted.
             ASSERT_TRUE(c.send(requestHead(blockOf("row"), 1ull << 40)));
             // Reads until the server closes, so the refusal is complete before the report is
             // checked.
             c.readToEnd();
         }},
        {"client leaves after the header", nullptr, 1,
         [](UploadServerConcurrency& t) {
             RawConnection c(t.m_server.port());
             // Announces 5000 bytes but sends none, so the request is counted while it waits for
             // its body.
             ASSERT_TRUE(c.send(requestHead(blockOf("row"), 5000)));
             EXPECT_EQ(t.reportWhenActive(2)["active"].asInt(), 2);
             c.close();
         }},
        {"client resets mid-body", nullptr, 1,
         [](UploadServerConcurrency& t) {
             RawConnection c(t.m_server.port());
             // Sends half of the announced body, 2500 of 5000 bytes, before the reset below.
             ASSERT_TRUE(c.send(requestHead(blockOf("row"), 5000) + std::string(2500, 'x')));
             EXPECT_EQ(t.reportWhenActive(2)["active"].asInt(), 2);
             c.abort();
         }},
        {"client resets a stalled request", R"({"mode": "stall", "id": "row"})", 1,
         [](UploadServerConcurrency& t) {
             RawConnection c(t.m_server.port());
             ASSERT_TRUE(c.send(wholeRequest("row")));
             EXPECT_EQ(t.reportWhenActive(2)["active"].asInt(), 2);
             c.abort();
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Emptying the report brings maxConcurrent back to the witness's 1, so each row's peak is
        // measured on its own.
        ASSERT_EQ(m_server.exchange("DELETE", "/_report").status, 200);
        if (r.fault) {
            ASSERT_TRUE(m_server.setFault(parseJson(r.fault)));
        }
        r.run(*this);
        // Waits until the row's request has ended; with the witness still open, active must be 1,
        // and 0 would mean a count was given back twice.
        const Json::Value rep = m_server.reportWhen([](const Json::Value& v) { return v["active"].asInt() <= 1; });
        EXPECT_EQ(rep["active"].asInt(), 1);
        // The peak is 2 for rows whose request was counted and 1 for the others.
        EXPECT_EQ(rep["maxConcurrent"].asInt(), 1 + r.counted);
    }
    // Last of all, the witness itself must give its count back.
    witness.close();
    EXPECT_EQ(reportWhenActive(0)["active"].asInt(), 0);
}

}  // namespace
