// The pieces of a block post that need no server: geometry, answer judging, header safety,
// transfer error codes and compression.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <zlib.h>

#include "biz/AppConfig.h"
#include "component/BlockWriter.h"

TEST(BlockWriterGeometry, BlocksLineUpWithOneBlockSize)
{
    struct Row {
        const char* name;
        int64_t blockSize, lenLoc;
        int32_t index;
        int64_t offset, offsetCry, size, lenLocSec;
    };
    const Row rows[] = {
        {"first of three", 1048576, 2500000, 0, 0, 0, 1048576, 2500048},
        {"short last block", 1048576, 2500000, 2, 2097152, 2097184, 402848, 2500048},
        {"file of whole blocks", 1048576, 2097152, 1, 1048576, 1048592, 1048576, 2097184},
        {"past the end", 1048576, 2097152, 2, 2097152, 2097184, 0, 2097184},
        {"empty file", 1048576, 0, 0, 0, 0, 0, 0},
        {"no 32-bit overflow", 1048576, 5000000000LL, 4768, 4999610368LL, 4999686656LL, 389632, 5000076304LL},
        {"off the page grid", 1000000, 2500000, 2, 2000000, 2000032, 500000, 2500048},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The table is the same as for BlockSource::geometry, so the two must agree on every row.
        const auto g = BlockWriter::geometry(r.blockSize, r.lenLoc, r.index);
        EXPECT_EQ(g.offset, r.offset);
        EXPECT_EQ(g.offsetCry, r.offsetCry);
        EXPECT_EQ(g.size, r.size);
        EXPECT_EQ(g.lenLocSec, r.lenLocSec);
    }
}

TEST(BlockWriterAnswer, OnlyAMatchingOffsetInAJsonObjectStoresTheBlock)
{
    struct Row {
        const char* name;
        int curlCode;  // mapped code of a failed transfer, -1 when it completed
        uint64_t status;
        const char* body;
        int64_t offset;
        bool first;
        bool stored;
        uint16_t code;
        const char* msg;
    };
    const Row rows[] = {
        {"integer offset", -1, 200, R"({"offset":1048576})", 1048576, false, true, 0, ""},
        {"offset as text", -1, 200, R"({"offset":"0"})", 0, true, true, 0, ""},
        {"same answer for the second block", -1, 200, R"({"offset":"0"})", 1048576, false, false, 0, ""},
        {"missing offset counts as 0", -1, 200, R"({})", 0, true, true, 0, ""},
        {"offset of another type", -1, 200, R"({"offset":[1048576]})", 1048576, false, false, 0, ""},
        {"wrong offset keeps the message", -1, 200, R"({"offset":5,"msg":"gap"})", 0, true, false, 0, "gap"},
        {"comments are allowed", -1, 200, "/* ok */ {\"offset\":0}", 0, true, true, 0, ""},
        {"array", -1, 200, "[1,2]", 0, true, false, 11, ""},
        {"bare number", -1, 200, "0", 0, true, false, 11, ""},
        {"not JSON", -1, 200, "<html>", 0, true, false, 11, ""},
        {"status 500", -1, 500, R"({"offset":0})", 0, true, false, 11, ""},
        {"status 201", -1, 201, R"({"offset":0})", 0, true, false, 0, ""},
        {"failed transfer", 12, 0, "", 0, true, false, 12, ""},
        {"fields that are no object", -1, 200, R"({"offset":0,"fields":"x"})", 0, true, false, 11, ""},
        {"a field holding an array", -1, 200, R"({"offset":0,"fields":{"a":[1]}})", 0, true, false, 11, ""},
        {"fields after the first block are not read", -1, 200, R"({"offset":7,"fields":"x"})", 7, false, true, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Same rows as for BlockRequest::judge, so both judges must reach the same verdict, code
        // and message for each answer.
        const auto v = BlockWriter::judge(r.curlCode, r.status, r.body, r.offset, r.first);
        EXPECT_EQ(v.stored, r.stored);
        if (!r.stored) {
            EXPECT_EQ(v.code, r.code);
        }
        EXPECT_EQ(v.msg, r.msg);
    }

    // Values in the fields of a stored first-block answer keep their JSON types.
    const auto withFields = BlockWriter::judge(-1, 200, R"({"offset":0,"fields":{"a":"1","n":2}})", 0, true);
    ASSERT_TRUE(withFields.stored);
    EXPECT_EQ(withFields.fields["a"].asString(), "1");
    EXPECT_EQ(withFields.fields["n"].asInt(), 2);
}

TEST(BlockWriterHeader, FieldsThatWouldBreakTheHeaderAreDropped)
{
    struct Row {
        const char* name;
        const char* value;
        bool safe;
    };
    // A field passes only when neither part can break the header line and the name is not a header
    // the request sets itself.
    const Row rows[] = {
        {"svrFileId", "42", true},
        {"x-token", "a b: c", true},
        {"evil", "a\r\nX-Injected: 1", false},
        {"evil", "a\nb", false},
        {"bad\r\nX-Injected", "1", false},
        {"with space", "1", false},
        {"with:colon", "1", false},
        {"tab\tname", "1", false},
        {"", "1", false},
        {"Content-Length", "5", false},
        {"transfer-encoding", "chunked", false},
        {"host", "elsewhere.example", false},
        {"Authorization", "Basic eDp5", false},
        {"expect", "100-continue", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BlockWriter::headerSafe(r.name, r.value), r.safe);
    }
}

TEST(BlockWriterHeader, TransferFailuresMapToTheirCodes)
{
    const std::pair<int, uint16_t> rows[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 12}, {CURLE_COULDNT_CONNECT, 12}, {CURLE_SEND_ERROR, 0},
        {CURLE_RECV_ERROR, 1},           {CURLE_REMOTE_FILE_NOT_FOUND, 14}, {CURLE_OPERATION_TIMEDOUT, 0},
        {CURLE_ABORTED_BY_CALLBACK, 0},  {CURLE_SSL_CONNECT_ERROR, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(BlockWriter::curlToCode(r.first), r.second) << r.first;
}

TEST(BlockWriterCompress, TypesPickTheirStreamAndOthersLeaveTheBytes)
{
    // Two thousand lines that repeat every ten, so the gzip output is sure to be smaller than the
    // input.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "compressible line " + std::to_string(i % 10) + "\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The same bytes as a shared buffer, for the overload that takes one.
    const auto block = std::make_shared<CryptoPP::SecByteBlock>(bytes, text.size());

    CompressData cpr;
    cpr.open = false;
    // With compression off, the very same shared pointer comes back and nothing is copied.
    EXPECT_EQ(BlockWriter::compress(cpr, block), block);

    cpr.open = true;
    cpr.type = "deflate";
    // deflate is not a compressing type here, so the input pointer comes back as well.
    EXPECT_EQ(BlockWriter::compress(cpr, block), block);

    cpr.type = "GZip";
    // "GZip" in mixed case still picks gzip; this overload takes a raw pointer and a length.
    const auto gz = BlockWriter::compress(cpr, bytes, text.size());
    ASSERT_GE(gz->size(), 10u);
    // The gzip stream must start with its two fixed header bytes and be shorter than the input.
    EXPECT_EQ((*gz)[0], 0x1f);
    EXPECT_EQ((*gz)[1], 0x8b);
    EXPECT_LT(gz->size(), text.size());

    cpr.type = "ZIP";
    // "ZIP" picks the zlib stream, which zlib's uncompress reads back.
    const auto z = BlockWriter::compress(cpr, block);
    std::string back(text.size(), '\0');
    // The original length is known, so a buffer of that size is enough; uncompress sets backLen to
    // the count it wrote.
    uLongf backLen = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &backLen, z->data(), static_cast<uLong>(z->size())), Z_OK);
    back.resize(backLen);
    EXPECT_EQ(back, text);
}
