// Typed JSON access: missing members, trimming and number rules.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "component/JsonTool.h"
#include "utils/JsonReader.h"
#include "utils/JsonWriter.h"

namespace {
// Parses with JsonTool::loadText; when the text does not parse, the test fails and the text is
// printed.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}
}  // namespace

// Strings are trimmed, and so is the preset kept for a missing, null or empty member. Numbers and
// booleans are read as their text.
TEST(JsonReader, Strings)
{
    const struct {
        const char* json;
        const char* preset;
        const char* expected;
    } cases[] = {
        {R"({"s":"  word  "})", "", "word"},
        {R"({})", "  dflt  ", "dflt"},
        {R"({"s":null})", " dflt ", "dflt"},
        {R"({"s":""})", " dflt ", "dflt"},
        {R"({"s":12})", "", "12"},
        {R"({"s":true})", "", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value v = parse(c.json);
        std::string out = c.preset;
        JsonReader(v).attr("s", out);
        EXPECT_EQ(out, c.expected);
    }
    Json::Value obj = parse(R"({"s":{"a":1}})");
    std::string out;
    // An object cannot be read as a string, so the read throws.
    EXPECT_ANY_THROW(JsonReader(obj).attr("s", out));
}

// Each case starts from a preset of 5; a value that is not a whole number inside the 32-bit range
// leaves it unchanged.
TEST(JsonReader, Int32)
{
    const struct {
        const char* json;
        int32_t expected;
    } cases[] = {
        {R"({"n":"12abc"})", 12},   {R"({"n":" -7"})", -7},   {R"({"n":3000000000})", 5},
        {R"({"n":7.0})", 7},        {R"({"n":7.5})", 5},      {R"({"n":true})", 5},
        {R"({"n":null})", 5},       {R"({"n":[]})", 5},       {R"({"n":{}})", 5},
        {R"({"n":-2147483648})", -2147483648LL},               {R"({})", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value v = parse(c.json);
        int32_t out = 5;
        JsonReader(v).attr("n", out);
        EXPECT_EQ(out, c.expected);
    }
    Json::Value abc = parse(R"({"n":"abc"})");
    int32_t out = 0;
    // A string with no leading number throws instead of leaving the preset.
    EXPECT_THROW(JsonReader(abc).attr("n", out), std::invalid_argument);
    Json::Value big = parse(R"({"n":"3000000000"})");
    // A string whose number goes past 32 bits throws, while the same number as a JSON number only
    // leaves the preset.
    EXPECT_THROW(JsonReader(big).attr("n", out), std::out_of_range);
}

// Reading a missing int member inserts it into the value as null, while the target keeps its
// preset 3.
TEST(JsonReader, AbsentIntMemberIsAddedAsNull)
{
    Json::Value v = parse("{}");
    int32_t out = 3;
    JsonReader(v).attr("n", out);
    EXPECT_EQ(out, 3);
    ASSERT_TRUE(v.isMember("n"));
    EXPECT_TRUE(v["n"].isNull());
}

TEST(JsonReader, Int64AndAtomic)
{
    Json::Value v = parse(R"({"a":5000000000,"b":"6000000000x","c":"zz"})");
    int64_t a = 0;
    std::atomic<int64_t> b{0};
    // Reads chain, and an atomic target is filled like a plain one; "6000000000x" gives its
    // leading number.
    JsonReader(v).attr("a", a).attr("b", b);
    EXPECT_EQ(a, 5000000000LL);
    EXPECT_EQ(b.load(), 6000000000LL);
    int64_t c = 0;
    EXPECT_THROW(JsonReader(v).attr("c", c), std::invalid_argument);
}

TEST(JsonReader, BoolAndMap)
{
    Json::Value v = parse(R"({"t":1,"f":null,"m":{"a":" 1 ","b":2}})");
    bool t = false, f = true, missing = true;
    // 1 reads as true and null as false, both overwriting the presets; the missing "x" leaves
    // true.
    JsonReader(v).attr("t", t).attr("f", f).attr("x", missing);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_TRUE(missing);

    std::map<std::string, std::string> m{{"a", "x"}};
    // Entries already in the map stay: "a" keeps "x" although the JSON has " 1 ", and only "b" is
    // added, its number read as "2".
    JsonReader(v).attr("m", m);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}}));
}

TEST(JsonWriter, MapsAndScalars)
{
    Json::Value v(Json::objectValue);
    // An empty map writes no member at all.
    JsonWriter(v).attr("empty", std::map<std::string, std::string>{}).attr("n", int32_t(4)).attr(
        "big", int64_t(5000000000LL)).attr("s", std::string("x")).attr("m", std::map<std::string, std::string>{{"k", "v"}});
    EXPECT_FALSE(v.isMember("empty"));
    // The text is compact, with members sorted by name, and ends with a line feed.
    EXPECT_EQ(JsonTool::toString(v), "{\"big\":5000000000,\"m\":{\"k\":\"v\"},\"n\":4,\"s\":\"x\"}\n");
}

// Pages may send comments; what is written back (events, stored fields) must still read as the
// same value, so no comment is carried into it.
TEST(JsonTool, CommentsReadFromAPageAreNotWrittenBack)
{
    for (const char* text : {"// lead\n{\"a\":\"1\"}", "{\"a\":\"1\"} // trail", "{\"f\": // inner\n {\"k\":\"v\"}}",
                             "{\"a\": /* x */ \"1\"}", "[1, // one\n 2]"}) {
        SCOPED_TRACE(text);
        const Json::Value v = parse(text);
        const std::string written = JsonTool::toString(v);
        EXPECT_EQ(written.find("//"), std::string::npos) << written;
        EXPECT_EQ(written.find("/*"), std::string::npos) << written;
        // The written text parses back to an equal value.
        EXPECT_EQ(parse(written), v);
        if (v.isObject()) {
            // Also checks the member "f" on its own, which holds an object read with a comment
            // inside it; for objects without "f" this prints a null.
            EXPECT_EQ(JsonTool::toString(v["f"]).find("//"), std::string::npos);
        }
    }
}

TEST(JsonTool, NumbersBeyondSixtyFourSignedBitsCountAsNone)
{
    // The largest unsigned 64-bit value and 1e19 and -1e19 lie beyond what a signed 64-bit integer
    // holds.
    const Json::Value v = parse(R"({"u":18446744073709551615,"d":1e19,"neg":-1e19,"ok":-5,"s":"12x"})");
    for (const char* name : {"u", "d", "neg"}) {
        SCOPED_TRACE(name);
        // Each of them reads as 0 in both widths.
        EXPECT_EQ(JsonTool::toInt64(v[name]), 0);
        EXPECT_EQ(JsonTool::toInt32(v[name]), 0);
    }
    EXPECT_EQ(JsonTool::toInt64(v["ok"]), -5);
    // A string reads as its leading number, the same rule JsonReader follows.
    EXPECT_EQ(JsonTool::toInt64(v["s"]), 12);
}
