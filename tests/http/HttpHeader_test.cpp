// Request header lines: sorting, replacing, skipping empty values, the shared boundary.
#include "network/http/HttpHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>

// The boundary must be one string kept for the whole process: the pattern checks its shape, and
// the address comparison below checks that each call hands back that same object, not an equal
// copy.
TEST(HttpHeader, BoundaryIsFixedForTheProcess)
{
    const std::string& b = HttpHeader::boundary();
    // 27 hyphens, then the first 13 digits of a version-4 identifier, the last being its version.
    EXPECT_TRUE(std::regex_match(b, std::regex("-{27}[0-9a-f]{12}4"))) << b;
    EXPECT_EQ(&b, &HttpHeader::boundary());
}

TEST(HttpHeader, NewHeaderHoldsContentTypeAndAccept)
{
    HttpHeader h;
    // A header nobody has touched already holds these two lines; toString ends every line, the
    // last one included, with CRLF and adds no blank line.
    EXPECT_EQ(h.toString(),
              "Accept: */*\r\nContent-Type: multipart/form-data; boundary=" + HttpHeader::boundary() + "\r\n");
    EXPECT_EQ(h.contentType(), "multipart/form-data");
    // setContentType changes only what contentType() reports; the last check shows that the
    // Content-Type line in params() keeps its multipart value.
    h.setContentType("text/plain");
    EXPECT_EQ(h.contentType(), "text/plain");
    EXPECT_EQ(h.params().at("Content-Type"), "multipart/form-data; boundary=" + HttpHeader::boundary());
}

TEST(HttpHeader, LinesAreSortedByteWiseWhateverTheOrderOfAdding)
{
    HttpHeader h;
    h.addParam("md5", "abc").setCookie("sid=1").addParam("Connection", "Close").addParam("blockSize", 5);
    // Byte order puts every upper-case name before any lower-case one, so "Cookie" comes before
    // "blockSize" ('C' is 0x43, 'b' is 0x62), although it was added later.
    EXPECT_EQ(h.toString(), "Accept: */*\r\nConnection: Close\r\nContent-Type: multipart/form-data; boundary=" +
                                HttpHeader::boundary() + "\r\nCookie: sid=1\r\nblockSize: 5\r\nmd5: abc\r\n");
}

TEST(HttpHeader, AddingRules)
{
    struct Case {
        const char* name;
        void (*apply)(HttpHeader&);
        std::map<std::string, std::string> extra;  // lines beyond Accept and Content-Type
        const char* removed = nullptr;
    };
    // Each case starts from a new header, so earlier cases cannot leak into later ones. The last
    // case expects values holding CR or LF, and names holding a colon, to be left out altogether.
    const Case cases[] = {
        {"second value replaces the first", [](HttpHeader& h) { h.addParam("a", "1").addParam("a", "2"); }, {{"a", "2"}}},
        {"empty value neither adds nor replaces",
         [](HttpHeader& h) { h.addParam("a", "1").addParam("a", "").addParam("b", ""); }, {{"a", "1"}}},
        {"empty cookie adds nothing", [](HttpHeader& h) { h.setCookie(""); }, {}},
        {"numbers print as %lld",
         [](HttpHeader& h) { h.addParam("n", int64_t{-5}).addParam("big", INT64_MAX); },
         {{"n", "-5"}, {"big", "9223372036854775807"}}},
        {"flagged forms add only when true",
         [](HttpHeader& h) { h.addParam("y", "1", true).addParam("x", "1", false).addParam("z", 7, false); },
         {{"y", "1"}}},
        {"map form adds each entry, skipping empty values",
         [](HttpHeader& h) { h.addParam(std::map<std::string, std::string>{{"k", "v"}, {"e", ""}}); }, {{"k", "v"}}},
        {"range and length", [](HttpHeader& h) { h.setRange(0, 1023).setContentLength(1024); },
         {{"Range", "bytes=0-1023"}, {"Content-Length", "1024"}}},
        {"delete", [](HttpHeader& h) { h.addParam("a", "1").delParam("a").delParam("Accept"); }, {}, "Accept"},
        {"line breaks and colons cannot forge lines",
         [](HttpHeader& h) { h.addParam("a", "1\r\nevil: 2").addParam("b:c", "3").addParam("d", "4\n"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeader h;
        c.apply(h);
        // The expectation is built from a fresh header's params rather than spelt out, so the
        // default lines are assumed only as far as the removed field names one of them.
        auto expected = HttpHeader().params();
        if (c.removed)
            expected.erase(c.removed);
        for (const auto& kv : c.extra)
            expected[kv.first] = kv.second;
        EXPECT_EQ(h.params(), expected);
    }
}
