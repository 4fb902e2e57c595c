// Children's fields of every shape JSON allows, from the page and from the database, while
// several workers upload the folder: the agent lives and every outcome is an event. A nested
// object or array travels as its compact JSON text in the header line.
#include "../upload/UploadFixture.h"
#include "FolderFixture.h"
#include "component/JsonTool.h"

using namespace uploadtest;
using foldertest::addFolder;
using foldertest::command;
using foldertest::databaseOf;
using foldertest::kPostFinals;
using foldertest::kScanFinals;

namespace {

// B is sent to the agent as RangeSize, and each file below is written with 2*B+5 as its size, so
// every child is larger than two of those ranges.
constexpr long long B = 65536;

// The bool returned by loadText is not looked at, so each literal passed in here has to be valid
// JSON for the child to get the fields it shows.
Json::Value parsed(const char* text)
{
    Json::Value v;
    JsonTool::loadText(text, v);
    return v;
}

}  // namespace

TEST_F(UploadTest, ChildFieldsOfAnyShapeNeverEndTheAgent)
{
    PageSession page;
    Json::Value extra(Json::objectValue);
    extra["RangeSize"] = std::to_string(B);
    // FolderThread 4 lets several workers upload the children at once, so fields of every shape
    // are read concurrently.
    extra["FolderThread"] = 4;
    ASSERT_TRUE(openPage(page, extra));
    // Of the eight files, nested, array, long and text get fields from the page, deep, notjson and
    // toparray get them by a direct database edit, and plain gets none at all.
    const char* const names[] = {"nested", "array", "long", "text", "deep", "notjson", "toparray", "plain"};
    for (const char* name : names)
        writeLines(std::string("shapes/") + name + ".txt", 2 * B + 5);
    const std::string root = dir.file("shapes");
    const std::string id = addFolder(page, root);
    page.send(command("scan_folder", id));
    const auto scanned = page.waitFinal(id, kScanFinals, 20000);
    ASSERT_TRUE(scanned && (*scanned)["name"].asString() == "scan_complete");
    // Maps each file's nameLoc (for example "nested.txt") to the id the scan gave it;
    // update_childs and requestsOf both key on that id.
    std::map<std::string, std::string> ids;
    for (const auto& f : (*scanned)["files"])
        ids[f["nameLoc"].asString()] = f["id"].asString();

    // From the page.
    const std::string longText(20000, 'L');
    Json::Value childs = command("update_childs", id);
    // Appends one {id, fields} entry to the files array of the single update_childs command sent
    // below.
    const auto child = [&](const char* name, const Json::Value& fields) {
        Json::Value item(Json::objectValue);
        item["id"] = ids[std::string(name) + ".txt"];
        item["fields"] = fields;
        childs["files"].append(item);
    };
    child("nested", parsed(R"({"meta":{"a":{"b":[1,2]}},"k":"v"})"));
    child("array", parsed(R"({"list":[1,"x",null,{"y":true}]})"));
    Json::Value longFields(Json::objectValue);
    longFields["big"] = longText;
    child("long", longFields);
    // Mixes non-ASCII text, a fractional number and a boolean in one object, all of which must
    // survive the trip into a header.
    child("text", parsed(u8R"({"title":"中文字段 é ü","n":12.5,"ok":false})"));
    page.send(childs);
    // The post must read fields that are already stored, so the test waits for
    // update_childs_complete before editing the database or posting.
    ASSERT_TRUE(page.waitEvent(id, "update_childs_complete", 10000));
    // Written into the database by hand.
    {
        // A second connection writes shapes the page cannot send: a deeply nested value, text that
        // is not JSON at all, and a top-level array in place of an object.
        SQLite::Database db(databaseOf(root, id), SQLite::OPEN_READWRITE);
        for (const auto& edit : std::map<std::string, std::string>{{"deep", R"({"deep":{"x":[{"y":[[[1]]]}]}})"},
                                                                   {"notjson", "{not json"},
                                                                   {"toparray", "[1,2,3]"}}) {
            SQLite::Statement st(db, "update files set fields=? where f_id=?");
            st.bind(1, edit.second);
            st.bind(2, ids[edit.first + ".txt"]);
            st.exec();
        }
    }

    Json::Value post = command("post_folder", id);
    post["pathLoc"] = root;
    page.send(post);
    const auto end = page.waitFinal(id, kPostFinals, 60000);
    ASSERT_TRUE(end) << "no final event";
    // The notjson, toparray and plain children are only covered by this final event being
    // post_complete; none of their headers are checked.
    EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;

    // Reads one header of a file's first recorded request; "(no request)" makes a missing upload
    // fail the expectation with a readable value instead of indexing an empty vector.
    const auto headerOf = [&](const char* name, const char* field) {
        const auto requests = requestsOf(ids[std::string(name) + ".txt"]);
        return requests.empty() ? std::string("(no request)") : header(requests[0], field);
    };
    // A nested value arrives as compact JSON text, while a plain string such as "v" arrives bare,
    // without quotes.
    EXPECT_EQ(headerOf("nested", "meta"), R"({"a":{"b":[1,2]}})");
    EXPECT_EQ(headerOf("nested", "k"), "v");
    EXPECT_EQ(headerOf("array", "list"), R"([1,"x",null,{"y":true}])");
    EXPECT_EQ(headerOf("deep", "deep"), R"({"x":[{"y":[[[1]]]}]})");
    EXPECT_EQ(headerOf("text", "title"), u8"中文字段 é ü");
    // The 20000-character field must arrive whole, with nothing cut from it.
    EXPECT_EQ(headerOf("long", "big"), longText);

    // A field longer than the server takes in a header: the server's refusal is the outcome.
    writeLines("huge/a.txt", B);
    const std::string hugeRoot = dir.file("huge");
    const std::string huge = addFolder(page, hugeRoot);
    page.send(command("scan_folder", huge));
    const auto hugeScan = page.waitFinal(huge, kScanFinals, 20000);
    ASSERT_TRUE(hugeScan && (*hugeScan)["name"].asString() == "scan_complete");
    Json::Value hugeChilds = command("update_childs", huge);
    Json::Value item(Json::objectValue);
    item["id"] = (*hugeScan)["files"][0]["id"];
    // 400000 bytes is far more than the one-block file itself and meant to exceed what the server
    // accepts in a header.
    item["fields"]["big"] = std::string(400000, 'H');
    hugeChilds["files"].append(item);
    page.send(hugeChilds);
    ASSERT_TRUE(page.waitEvent(huge, "update_childs_complete", 10000));
    Json::Value hugePost = command("post_folder", huge);
    hugePost["pathLoc"] = hugeRoot;
    page.send(hugePost);
    const auto hugeEnd = page.waitFinal(huge, kPostFinals, 60000);
    ASSERT_TRUE(hugeEnd) << "no final event";
    // The refusal must surface as a post_error final event for that folder, rather than as no
    // event at all.
    EXPECT_EQ((*hugeEnd)["name"].asString(), "post_error") << *hugeEnd;

    // The agent still answers.
    const std::string other = addFolder(page, root);
    EXPECT_FALSE(other.empty());
}
