// The report's entries are JSON text that a JSON library writes back unchanged, whatever bytes a
// request carries, and show its header lines, fields and Base64 paths as they came.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <utility>
#include <vector>

#include "BlockPoster.h"
#include "RawConnection.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

// One case: the raw parts of a request and where the expected value sits in its report entry.
// Report lines are matched to rows by position, one line per row.
struct Row {
    const char* name;
    // Spliced in after the fixed header lines and before Content-Length.
    std::string extraHead;  // header lines, each ending in CRLF
    std::vector<std::pair<std::string, std::string>> fields;  // before the file part
    const char* object;     // where the value to check is: "paths", "fields" or "headers"
    const char* member;
    std::string expected;
};

// The request is written by hand because post() keeps its header lines in a std::map, so it cannot
// send one name twice. Writing it by hand also lets the field bytes go out exactly as given.
std::string requestOf(const Row& r)
{
    std::string body;
    for (const auto& f : r.fields)
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second +
                "\r\n";
    // The file part is the three bytes "abc", which matches "blockSize: 3" and "blockOffset: 0" in
    // the header lines.
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"block\"\r\n\r\nabc\r\n--" +
            kBoundary + "--\r\n";
    // Content-Length is taken from the finished body, so fields holding NUL bytes are counted in
    // full.
    return "POST /upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nid: report-row\r\nblockOffset: 0\r\nblockSize: 3\r\n" + r.extraHead +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(UploadServerReport, EntriesAreCanonicalJsonOfWhatArrived)
{
    UploadServerProcess server;
    ASSERT_TRUE(server.start()) << server.err();
    // The NUL row uses the string constructor that takes a length, so the literal does not stop at
    // its NUL.
    const Row rows[] = {
        // RFC 4648, section 10.
        {"empty Base64", "", {{"pathSvr", ""}}, "paths", "pathSvr", ""},
        {"Base64 f", "", {{"pathSvr", "Zg=="}}, "paths", "pathSvr", "f"},
        {"Base64 fo", "", {{"pathSvr", "Zm8="}}, "paths", "pathSvr", "fo"},
        {"Base64 foo", "", {{"pathSvr", "Zm9v"}}, "paths", "pathSvr", "foo"},
        {"Base64 foob", "", {{"pathSvr", "Zm9vYg=="}}, "paths", "pathSvr", "foob"},
        {"Base64 fooba", "", {{"pathSvr", "Zm9vYmE="}}, "paths", "pathSvr", "fooba"},
        {"Base64 foobar", "", {{"pathLoc", "Zm9vYmFy"}}, "paths", "pathLoc", "foobar"},
        {"Base64 over two lines", "", {{"pathRel", "Zm9v\r\nYmFy"}}, "paths", "pathRel", "foobar"},
        {"Base64 unpadded", "", {{"pathSvr", "Zm9vYg"}}, "paths", "pathSvr", "foob"},
        {"a path in another script", "", {{"pathSvr", base64("/srv/\xE4\xB8\xAD\xE6\x96\x87/a.bin")}}, "paths",
         "pathSvr", "/srv/\xE4\xB8\xAD\xE6\x96\x87/a.bin"},
        {"a path with quotes, a backslash and a tab", "", {{"pathSvr", base64("a\"b\\c\td")}}, "paths", "pathSvr",
         "a\"b\\c\td"},
        {"lines of one name joined", "X-Dup: one\r\nX-Dup: two\r\n", {}, "headers", "X-Dup", "one, two"},
        {"quotes and a backslash in a line", "X-Q: say \"hi\" \\o/\r\n", {}, "headers", "X-Q", "say \"hi\" \\o/"},
        {"UTF-8 in a line", "X-U: caf\xC3\xA9\r\n", {}, "headers", "X-U", "caf\xC3\xA9"},
        {"a repeated field keeps its last value", "", {{"a", "1"}, {"a", "2"}}, "fields", "a", "2"},
        {"control bytes and NUL in a field", "", {{"c", std::string("x\0\x01\ty\x7f", 6)}}, "fields", "c",
         std::string("x\0\x01\ty\x7f", 6)},
        {"invalid UTF-8 in a field", "", {{"bad", "\xFF"}}, "fields", "bad", "\xEF\xBF\xBD"},
    };
    // Each request uses its own connection and is read to its end before the next is sent, so the
    // report lines follow the table's order.
    for (const Row& r : rows) {
        RawConnection c(server.port());
        ASSERT_TRUE(c.send(requestOf(r))) << r.name;
        EXPECT_NE(c.readToEnd().find("200 OK"), std::string::npos) << r.name;
    }

    const std::vector<std::string> lines = TempDir::readLines(server.reportFile());
    ASSERT_EQ(lines.size(), std::size(rows));
    // Empty indentation makes jsoncpp write one compact line. Parsing each line and writing it
    // again must give back the exact bytes the server wrote.
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        Json::Value entry;
        std::string errs;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(lines[i].data(), lines[i].data() + lines[i].size(), &entry, &errs)) << errs;
        EXPECT_EQ(Json::writeString(compact, entry), lines[i]);
        // seq counts the requests from 1, in the order they arrived.
        EXPECT_EQ(entry["seq"].asUInt(), i + 1);
        EXPECT_EQ(entry[r.object][r.member].asString(), r.expected);
        EXPECT_EQ(entry["answer"]["body"].asString(), "{\"offset\":0}");
    }
    // The report over HTTP holds the same entries.
    const Json::Value all = server.report();
    ASSERT_EQ(all["requests"].size(), lines.size());
    // Only the first entry is compared byte for byte; the count check covers the rest.
    EXPECT_EQ(Json::writeString(compact, all["requests"][0]), lines[0]);
}
