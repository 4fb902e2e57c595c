// One block's request without the agent: the server's answer judged, the header lines kept
// whole, and a ready block posted to a tiny in-process server that gives canned answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "../http/LoopbackHttpServer.h"
#include "biz/AppConfig.h"
#include "component/BlockRequest.h"
#include "model/FileData.h"
#include "network/http/CurlEasy.h"
#include "network/http/HttpHeader.h"
#include "utils/Encoder.h"

// judge works on a transfer's result alone, so every reading of an answer is checked without a
// server. A curlCode of -1 means the transfer completed and status and body decide.
TEST(BlockRequestAnswer, OnlyAMatchingOffsetInAJsonObjectStoresTheBlock)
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
    // A block is stored only when the answer's offset, a number or numeric text and 0 when absent,
    // equals the expected one. Codes are compared only for unstored rows. msg is checked on every
    // row, because the answer's message is kept even for a refused block. fields must be an object
    // without array values, and only on a first block; later blocks ignore it.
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
        const auto v = BlockRequest::judge(r.curlCode, r.status, r.body, r.offset, r.first);
        EXPECT_EQ(v.stored, r.stored);
        if (!r.stored) {
            EXPECT_EQ(v.code, r.code);
        }
        EXPECT_EQ(v.msg, r.msg);
    }

    // On success the answer's fields come back with their own JSON types: text stays text and
    // numbers stay numbers.
    const auto withFields = BlockRequest::judge(-1, 200, R"({"offset":0,"fields":{"a":"1","n":2}})", 0, true);
    ASSERT_TRUE(withFields.stored);
    EXPECT_EQ(withFields.fields["a"].asString(), "1");
    EXPECT_EQ(withFields.fields["n"].asInt(), 2);
}

TEST(BlockRequestHeader, FieldsThatWouldBreakTheHeaderAreDropped)
{
    struct Row {
        const char* name;
        const char* value;
        bool safe;
    };
    // A field passes only when neither part can end the header line, and the name is a plain token
    // outside the headers the request sets itself; a value may hold spaces and a colon.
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
        EXPECT_EQ(BlockRequest::headerSafe(r.name, r.value), r.safe);
    }
}

TEST(BlockRequestHeader, TransferFailuresMapToTheirCodes)
{
    // Several curl errors share one code, so each error is checked on its own.
    const std::pair<int, uint16_t> rows[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 12}, {CURLE_COULDNT_CONNECT, 12}, {CURLE_SEND_ERROR, 0},
        {CURLE_RECV_ERROR, 1},           {CURLE_REMOTE_FILE_NOT_FOUND, 14}, {CURLE_OPERATION_TIMEDOUT, 0},
        {CURLE_ABORTED_BY_CALLBACK, 0},  {CURLE_SSL_CONNECT_ERROR, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(BlockRequest::curlToCode(r.first), r.second) << r.first;
}

namespace {

// The value of the request's header line name, or "(none)".
std::string lineOf(const std::string& raw, const std::string& name)
{
    // Cutting after the first CRLF of the blank line keeps body bytes out of the search. The
    // leading CRLF in key ties the match to the start of a header line, so the request line never
    // matches and a name that only ends the same way is not taken. The lookup is case-sensitive.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return "(none)";
    const size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

std::string bodyOf(const std::string& raw)
{
    const size_t end = raw.find("\r\n\r\n");
    // Without a blank line there is no body, and an empty string comes back.
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

class BlockRequestTest : public ::testing::Test {
protected:
    // With 2500 bytes of content and 1000-byte blocks the file has three blocks: at 0, at 1000,
    // and a short last one of 500 at 2000.
    static constexpr int64_t kBlock = 1000;

    static void SetUpTestSuite()
    {
        // A proxy from the environment would send loopback traffic elsewhere.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
    }

    void SetUp() override
    {
        m_content.clear();
        // Letters 'a' to 'z' repeat with a period of 26, and 1000 % 26 = 12. Each block therefore
        // starts at a different letter, and a block sent from the wrong offset fails the form
        // check.
        for (int i = 0; i < 2500; ++i)
            m_content += static_cast<char>('a' + i % 26);
        m_file = std::make_shared<FileData>();
        m_file->m_id = "0123456789abcdef0123456789abcdef";
        m_file->m_pathSvr = "/store/report.bin";
        m_file->m_pathRel = "report.bin";
        m_file->m_pathLoc = "/home/someone/report.bin";
        m_file->m_lenLoc = static_cast<int64_t>(m_content.size());
        m_fields["x-page"] = "7";
        // This field must never reach the wire, because its value ends the line and would add a
        // header of its own.
        m_fields["evil"] = "a\r\nX-Injected: 1";
        // A fresh flag set to false, so no row starts out stopped.
        m_stop = std::make_shared<std::atomic<bool>>(false);
    }

    // Block index of the file, ready as the source would hand it over (no encryption).
    void fill(BlockSource::Body& b, int32_t index) const
    {
        b.index = index;
        b.g = BlockSource::geometry(kBlock, m_file->m_lenLoc, index);
        // The body points into m_content and copies nothing, so m_content must outlive every post
        // that uses it.
        b.bytes = reinterpret_cast<const uint8_t*>(m_content.data()) + b.g.offset;
        b.len = static_cast<size_t>(b.g.size);
        b.ready = true;
    }

    std::string m_content;
    std::shared_ptr<FileData> m_file;
    std::map<std::string, std::string> m_fields;
    std::shared_ptr<std::atomic<bool>> m_stop;
};

}  // namespace

TEST_F(BlockRequestTest, CannedAnswersAreJudgedAndTheBlockGoesInItsForm)
{
    struct Row {
        const char* name;
        int32_t index;
        int status;  // 0: nothing listens
        const char* answer;
        bool stored;
        uint16_t code;
        const char* msg;
    };
    // The expected offset is the block's start. The text answer "2000" matches the last block at
    // index 2. In "wrong offset", block 1 expects 1000, so an answer of 0 fails.
    const Row rows[] = {
        {"accepted, with fields for the later blocks", 0, 200, R"({"offset":0,"fields":{"svrFileId":"42"}})", true, 0, ""},
        {"accepted, last block", 2, 200, R"({"offset":"2000"})", true, 0, ""},
        {"offset -1 with a message", 1, 200, R"({"offset":-1,"msg":"disk full"})", false, 0, "disk full"},
        {"wrong offset", 1, 200, R"({"offset":0})", false, 0, ""},
        {"not JSON", 1, 200, "<html>busy</html>", false, 11, ""},
        {"HTTP error 500", 1, 500, R"({"offset":1000})", false, 11, ""},
        {"HTTP error 404", 1, 404, R"({"offset":1000})", false, 0, ""},
        {"no server", 1, 0, "", false, 12, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Otherwise fields from an earlier row's first-block answer would still be there and fail
        // the count check below.
        m_file->m_fields.clear();
        auto server = std::make_unique<LoopbackHttpServer>();
        AppConfig cfg;
        cfg.m_url = "  " + server->url() + " ";  // trimmed before use
        if (r.status == 0)
            server.reset();  // the port is free again: nothing answers there
        else
            server->setDefault({r.status, r.answer, "", false});

        BlockRequest request(m_file, &m_fields, std::make_shared<const AppConfig>(cfg), m_stop, false);
        uint64_t shares = 0;
        int failedAtOnce = 0;
        request.onSent = [&shares](uint64_t, uint64_t, uint64_t share) { shares += share; };
        request.onTransferFailed = [&failedAtOnce] { ++failedAtOnce; };
        BlockSource::Body body;
        fill(body, r.index);
        CurlEasy handle;
        BlockRequest::Route route;
        route.handle = &handle;
        // 99 and "unset" are sentinels, so the checks below see only what post wrote.
        uint16_t code = 99;
        std::string msg = "unset";
        // The server length once this block is stored is its end offset: 1000 for block 0, 2500
        // for block 2.
        const int64_t lenSvrAfter = body.g.offset + body.g.size;
        // 3 is the block count; the request must send it as blockCount.
        const bool stored = request.post(body, 3, lenSvrAfter, route, code, msg);

        EXPECT_EQ(stored, r.stored);
        if (!r.stored) {
            EXPECT_EQ(code, r.code);
            // A failed transfer says why in the library's words; an answer, in the server's.
            if (r.status == 0) {
                EXPECT_FALSE(msg.empty());
            } else {
                EXPECT_EQ(msg, r.msg);
            }
        }
        // Fields of the first block's answer join the record; no other answer touches it.
        EXPECT_EQ(m_file->m_fields.count("svrFileId"), r.stored && r.index == 0 ? 1u : 0u);
        if (r.status == 0) {
            // With nothing listening, the failure is reported exactly once and there is no request
            // to inspect, so the row ends here.
            EXPECT_EQ(failedAtOnce, 1);
            continue;
        }
        EXPECT_EQ(failedAtOnce, 0);
        EXPECT_EQ(shares, static_cast<uint64_t>(body.g.size));  // the payload, whatever the wrapping

        const auto seen = server->requests();
        ASSERT_EQ(seen.size(), 1u);
        const std::string& raw = seen[0];
        EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "POST /upload HTTP/1.0");
        EXPECT_EQ(lineOf(raw, "Connection"), "Close");
        EXPECT_EQ(lineOf(raw, "id"), m_file->m_id);
        // blockIndex goes out one higher than the zero-based index given to fill.
        EXPECT_EQ(lineOf(raw, "blockIndex"), std::to_string(r.index + 1));
        EXPECT_EQ(lineOf(raw, "blockCount"), "3");
        EXPECT_EQ(lineOf(raw, "blockOffset"), std::to_string(body.g.offset));
        EXPECT_EQ(lineOf(raw, "blockSize"), std::to_string(body.g.size));
        EXPECT_EQ(lineOf(raw, "lenSvr"), std::to_string(lenSvrAfter));
        EXPECT_EQ(lineOf(raw, "lenLoc"), "2500");
        // Only block 2, the last of three, may say complete.
        EXPECT_EQ(lineOf(raw, "complete"), r.index == 2 ? "true" : "false");
        EXPECT_EQ(lineOf(raw, "blockEncrypt"), "false");
        EXPECT_EQ(lineOf(raw, "blockCpr"), "false");
        EXPECT_EQ(lineOf(raw, "x-page"), "7");
        // The evil field was dropped whole, not cut at its line break: the injected header appears
        // nowhere.
        EXPECT_EQ(raw.find("X-Injected"), std::string::npos);

        // The three paths, then the block's own bytes, then the closing line.
        const std::string form = bodyOf(raw);
        const std::string B = HttpHeader::boundary();
        // The file part holds the block's raw slice of m_content, since this request neither
        // encrypts nor compresses, followed by the closing boundary.
        const std::string filePart = "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"block\"\r\n"
                                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                                     m_content.substr(static_cast<size_t>(body.g.offset), static_cast<size_t>(body.g.size)) +
                                     "\r\n--" + B + "--\r\n";
        ASSERT_GE(form.size(), filePart.size());
        // The file part must close the form exactly, with nothing after it.
        EXPECT_TRUE(form.compare(form.size() - filePart.size(), filePart.size(), filePart) == 0);
        size_t at = 0;
        for (const auto& field : {std::make_pair("pathSvr", m_file->m_pathSvr), std::make_pair("pathRel", m_file->m_pathRel),
                                  std::make_pair("pathLoc", m_file->m_pathLoc)}) {
            const std::string part = "--" + B + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n" +
                                     Encoder::base64_encode(field.second.c_str()) + "\r\n";
            // Each path part must begin where the one before ended, starting at offset 0, so the
            // order is pathSvr, pathRel, pathLoc with nothing between them; each value is the
            // base64 of its path text.
            EXPECT_EQ(form.find(part), at) << field.first;
            at += part.size();
        }
    }
}
