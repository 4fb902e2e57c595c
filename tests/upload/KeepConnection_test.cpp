// Connections of a file's blocks: by default every block is an HTTP/1.0 request on a connection
// of its own, exactly as before; with "KeepConnection" the blocks go as HTTP/1.1 on one kept
// connection, and a server that closes after each answer is followed onto new ones.
#include "UploadFixture.h"

using namespace uploadtest;

namespace {

constexpr long long B = 65536;

// The block request's header lines in the order the default wire has always sent them, with
// the values that change from run to run (boundary, ids, token, sizes) left out.
const std::vector<std::string> kDefaultHeadNames = {
    "Host",        "Accept",    "Connection", "Content-Type", "blockCount", "blockCpr", "blockEncrypt", "blockIndex",
    "blockOffset", "blockSize", "complete",   "id",           "lenLoc",     "lenSvr",   "perSvr",       "Content-Length"};

std::vector<std::string> headNames(const Json::Value& request)
{
    std::vector<std::string> names;
    for (const auto& line : request["head"]) {
        const std::string text = line.asString();
        names.push_back(text.substr(0, text.find(':')));
    }
    return names;
}

std::string headLine(const Json::Value& request, const std::string& name)
{
    for (const auto& line : request["head"])
        if (line.asString().compare(0, name.size() + 1, name + ":") == 0)
            return line.asString();
    return std::string();
}

struct Row {
    const char* name;
    bool keep;
    bool serverCloses;
    const char* version;
    long long connections;  // block connections the server counts for the five blocks
};

}  // namespace

class KeepConnectionTest : public UploadTest, public ::testing::WithParamInterface<Row> {};

TEST_P(KeepConnectionTest, FiveBlocksGoOnTheExpectedConnections)
{
    const Row& row = GetParam();
    if (row.serverCloses) {
        Json::Value rule(Json::objectValue);
        rule["mode"] = "close";
        rule["count"] = 0;
        ASSERT_TRUE(server.setFault(rule));
    }
    Json::Value extra(Json::objectValue);
    extra["RangeSize"] = std::to_string(B);
    if (row.keep)
        extra["KeepConnection"] = true;
    PageSession page;
    ASSERT_TRUE(openPage(page, extra));
    const std::string id = newRecordId();
    const std::string path = writeLines("five.txt", 4 * B + 100);

    const Json::Value end = postAndWait(page, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(path, id));

    const Json::Value report = server.report();
    EXPECT_EQ(report["blockConnections"].asInt64(), row.connections) << report["blockConnections"];
    const auto requests = requestsOf(id);
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& r : requests) {
        SCOPED_TRACE(header(r, "blockIndex"));
        EXPECT_EQ(r["version"].asString(), row.version);
        if (row.keep) {
            EXPECT_FALSE(hasHeader(r, "Connection"));
        } else {
            // Byte for byte what the default wire always sent, in the same order.
            EXPECT_EQ(headNames(r), kDefaultHeadNames);
            EXPECT_EQ(headLine(r, "Connection"), "Connection: Close");
            EXPECT_EQ(headLine(r, "Accept"), "Accept: */*");
            EXPECT_EQ(headLine(r, "Host"), "Host: 127.0.0.1:" + std::to_string(server.port()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, KeepConnectionTest,
                         ::testing::Values(Row{"DefaultOneConnectionPerBlock", false, false, "1.0", 5},
                                           Row{"KeptOneConnectionForTheRun", true, false, "1.1", 1},
                                           Row{"KeptButTheServerClosesEachTime", true, true, "1.1", 5}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(UploadTest, KeptConnectionsServeTheNextFilesAndSurviveAServerRestartBetweenThem)
{
    Json::Value extra(Json::objectValue);
    extra["RangeSize"] = std::to_string(B);
    extra["KeepConnection"] = true;
    PageSession page;
    ASSERT_TRUE(openPage(page, extra));
    const std::string first = newRecordId(), second = newRecordId();
    const std::string a = writeLines("a.txt", 2 * B + 1), b = writeLines("b.txt", 3 * B);
    ASSERT_EQ(postAndWait(page, first, a)["name"].asString(), "post_complete");
    ASSERT_EQ(postAndWait(page, second, b)["name"].asString(), "post_complete");
    // One file after another: the second goes on where the first left the connection.
    EXPECT_EQ(server.report()["blockConnections"].asInt64(), 1);

    // The kept connection dies with the server; the next file simply opens a new one.
    ASSERT_TRUE(server.restart()) << server.err();
    const std::string third = newRecordId();
    const std::string c = writeLines("c.txt", 2 * B);
    const Json::Value end = postAndWait(page, third, c);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;
    EXPECT_TRUE(storedCopyMatches(c, third));
}
