// Commands that cannot be carried out answer, so a page never waits forever; a page's path
// names one record, database and file however it is spelt.
#include "../upload/UploadFixture.h"
#include "FolderFixture.h"
#include "component/JsonTool.h"

using namespace uploadtest;
using foldertest::addFolder;
using foldertest::command;
using foldertest::databaseOf;
using foldertest::kPostFinals;
using foldertest::kScanFinals;
namespace fs = boost::filesystem;

namespace {

// Adds helpers that read the one answer a command produces and that scan a folder to completion.
class CommandAnswerTest : public UploadTest {
protected:
    // The first event (heartbeats left out) after a command, or null.
    static Json::Value answerTo(PageSession& page, const Json::Value& cmd)
    {
        page.send(cmd);
        // Polls in 500 ms steps until 5 seconds pass, skipping keep_alive events, text that does
        // not parse and non-object values; a null Json::Value means nothing else came.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = page.ws().next(500);
            Json::Value v;
            if (text && JsonTool::loadText(*text, v) && v.isObject() && v["name"].asString() != "keep_alive")
                return v;
        }
        return Json::Value();
    }
    // Returns the id only when the scan ended with scan_complete; any other final event, or none
    // within 20 seconds, gives "".
    std::string scanned(PageSession& page, const std::string& path)
    {
        const std::string id = addFolder(page, path);
        page.send(command("scan_folder", id));
        const auto done = page.waitFinal(id, kScanFinals, 20000);
        return done && (*done)["name"].asString() == "scan_complete" ? id : std::string();
    }
};

}  // namespace

TEST_F(CommandAnswerTest, ACommandThatCannotBeCarriedOutSaysWhy)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    dir.write("tree/a.txt", "a");
    const std::string missing = dir.file("missing.bin");
    const std::string folder = dir.file("tree");
    // This record is added but never scanned; the "scanned first" rows use it, and the check after
    // the loop shows no database was made for it.
    const std::string unscanned = addFolder(page, folder);
    ASSERT_FALSE(unscanned.empty());
    // Scanned to completion, so the commands sent on it get past the scan check and fail for other
    // reasons.
    const std::string known = scanned(page, dir.file("tree"));
    ASSERT_FALSE(known.empty());

    // cmd is taken by value, so each row gets its own copy with one extra member set.
    const auto with = [](Json::Value cmd, const char* member, const Json::Value& value) {
        cmd[member] = value;
        return cmd;
    };
    // The child's fields is a string, which must be refused with "not an object"; its id comes
    // from newRecordId rather than from the scan.
    Json::Value notObject = command("update_childs", known);
    Json::Value child(Json::objectValue);
    child["id"] = newRecordId();
    child["fields"] = "a text, not an object";
    notObject["files"].append(child);

    // Each row is a command and the answer it must get: the event name, the id that event carries,
    // and a piece of its msg.
    struct Row {
        const char* name;
        Json::Value cmd;
        const char* event;   // the answer's name
        std::string id;      // its "id" ("" for add_file_error, which names the path)
        const char* msgHas;  // part of its "msg"
    } const rows[] = {
        {"add_file of a missing path", with(command("add_file", ""), "pathLoc", missing), "add_file_error", "",
         "missing.bin"},
        {"add_file of a folder", with(command("add_file", ""), "pathLoc", folder), "add_file_error", "", "folder"},
        {"check_file of a missing path", PageSession::checkFile("c1", missing), "post_error", "c1", "missing.bin"},
        {"check_file of a folder", PageSession::checkFile("c2", folder), "post_error", "c2", "folder"},
        {"post_file of a missing path", PageSession::postFile("p1", missing), "post_error", "p1", "missing.bin"},
        {"post_file of a folder", PageSession::postFile("p2", folder + "/"), "post_error", "p2", "folder"},
        {"update_folder of an unknown id", with(command("update_folder", "nope"), "pathSvr", "x"), "post_error",
         "nope", "no folder"},
        {"update_childs of an unknown id", command("update_childs", "nope"), "post_error", "nope", "no folder"},
        {"update_folder without pathSvr", command("update_folder", known), "post_error", known, "pathSvr"},
        {"update_folder before a scan", with(command("update_folder", unscanned), "pathSvr", "x"), "post_error",
         unscanned, "scanned first"},
        {"update_childs before a scan", command("update_childs", unscanned), "post_error", unscanned,
         "scanned first"},
        {"check_folder before a scan", command("check_folder", unscanned), "post_error", unscanned, "scanned first"},
        {"post_folder before a scan", with(command("post_folder", unscanned), "pathLoc", folder), "post_error",
         unscanned, "scanned first"},
        {"update_childs with fields that are no object", notObject, "post_error", known, "not an object"},
    };
    // All rows go through the same page one after another; answerTo consumes the first
    // non-heartbeat event, so each answer is matched to its own command.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json::Value answer = answerTo(page, row.cmd);
        ASSERT_TRUE(answer.isObject()) << "no answer";
        EXPECT_EQ(answer["name"].asString(), row.event) << answer;
        // post_error answers carry the command's id and value 2, while add_file_error answers name
        // the path instead of an id.
        if (std::string(row.event) == "post_error") {
            EXPECT_EQ(answer["id"].asString(), row.id) << answer;
            EXPECT_EQ(answer["value"].asInt(), 2) << answer;
        } else {
            // For the add_file rows, pathLoc is the path exactly as it was sent, so the answer
            // must echo it unchanged.
            EXPECT_EQ(answer["path"].asString(), row.cmd["pathLoc"].asString()) << answer;
        }
        EXPECT_NE(answer["msg"].asString().find(row.msgHas), std::string::npos) << answer;
    }
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(databaseOf(folder, unscanned)));
}

TEST_F(CommandAnswerTest, OneFolderHoweverItsPathIsSpelt)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    dir.write("r/a.txt", "first file");
    dir.write("r/sub/b.txt", "second file");
    const std::string root = dir.file("r");

    Json::Value add = command("add_folder", "");
    // The path ends in "//"; the answer must give nameLoc "r" and a pathLoc with the trailing
    // slashes removed.
    add["pathLoc"] = root + "//";
    page.send(add);
    const auto added = page.ws().waitFor("open_folders", 5000);
    ASSERT_TRUE(added);
    const Json::Value& folder = (*added)["folders"][0];
    EXPECT_EQ(folder["nameLoc"].asString(), "r");
    EXPECT_EQ(folder["pathLoc"].asString(), root);
    const std::string id = folder["id"].asString();
    page.send(command("scan_folder", id));
    const auto done = page.waitFinal(id, kScanFinals, 20000);
    ASSERT_TRUE(done && (*done)["name"].asString() == "scan_complete");
    // The database is looked up under the unslashed root, so finding it there shows the scan used
    // that spelling.
    EXPECT_TRUE(fs::exists(databaseOf(root, id)));

    // Each row spells the same folder differently, with a trailing slash, a doubled slash, or "."
    // parts.
    struct Row {
        const char* name;
        std::string path;
    } const rows[] = {
        {"trailing slash", root + "/"},
        {"doubled slash", dir.path() + "//r"},
        {"dot", dir.path() + "/./r/."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value post = command("post_folder", id);
        post["pathLoc"] = row.path;
        page.send(post);
        const auto end = page.waitFinal(id, kPostFinals, 20000);
        ASSERT_TRUE(end);
        // The first post sends both files; later ones find a folder with nothing left, whose
        // database the first one removed: they are told it must be scanned again.
        if (std::string(row.name) == "trailing slash") {
            EXPECT_EQ((*end)["name"].asString(), "post_complete") << *end;
            EXPECT_EQ((*end)["fileCount"].asInt(), 2) << *end;
            continue;
        }
        EXPECT_EQ((*end)["name"].asString(), "post_error") << *end;
        // After the error the folder is scanned again and the same spelling is posted once more;
        // post_complete with two files shows that spelling reached the same record and database.
        page.send(command("scan_folder", id));
        ASSERT_TRUE(page.waitFinal(id, kScanFinals, 20000));
        page.send(post);
        const auto again = page.waitFinal(id, kPostFinals, 20000);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["name"].asString(), "post_complete") << *again;
        EXPECT_EQ((*again)["fileCount"].asInt(), 2) << *again;
    }

    // A file's path is spelt one way as well: its progress file and its record agree.
    Json::Value addFile = command("add_file", "");
    // The doubled slash and "./" must disappear, leaving root + "/a.txt" as the file's pathLoc.
    addFile["pathLoc"] = dir.path() + "//r/./a.txt";
    page.send(addFile);
    const auto files = page.ws().waitFor("open_files", 5000);
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)["files"][0]["pathLoc"].asString(), root + "/a.txt");
}
