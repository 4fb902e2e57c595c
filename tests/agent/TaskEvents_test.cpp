// Every event a task sends, written out in full: the members the page reads, their JSON types
// (text or integer), and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "component/JsonTool.h"
#include "component/TaskEvents.h"

namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

TaskEvents::Progress progress()
{
    return TaskEvents::Progress{"33.33%", "00:02:05", "1.50MB", "512.00KB/s", 1572864};
}

}  // namespace

TEST(TaskEvents, EachEventHasTheMembersThePageReads)
{
    Json::Value record(Json::objectValue);
    record["id"] = "file-id";
    record["nameLoc"] = "a.bin";
    record["lenLoc"] = 10;
    const struct Row {
        const char* event;
        Json::Value built;
        const char* text;
    } rows[] = {
        {"md5_process of a file", TaskEvents::md5Process(kId, "45%"),
         R"({"id":"0123456789abcdef0123456789abcdef","name":"md5_process","percent":"45%"})"},
        {"md5_process of a folder", TaskEvents::md5Process(kId, "12.50%"),
         R"({"id":"0123456789abcdef0123456789abcdef","name":"md5_process","percent":"12.50%"})"},
        {"md5_complete", TaskEvents::md5Complete(kId, "d41d8cd98f00b204e9800998ecf8427e"),
         R"({"id":"0123456789abcdef0123456789abcdef","md5":"d41d8cd98f00b204e9800998ecf8427e","name":"md5_complete"})"},
        {"md5_error of a file: the code as text", TaskEvents::md5Error(kId, 2),
         R"({"id":"0123456789abcdef0123456789abcdef","name":"md5_error","value":"2"})"},
        {"md5_error of a folder: the id only", TaskEvents::folderMd5Error(kId),
         R"({"id":"0123456789abcdef0123456789abcdef","name":"md5_error"})"},
        {"post_process of a file", TaskEvents::postProcess(kId, progress()),
         R"({"id":"0123456789abcdef0123456789abcdef","lenPost":"1.50MB","lenSvr":1572864,"name":"post_process",)"
         R"("percent":"33.33%","speed":"512.00KB/s","time":"00:02:05"})"},
        {"post_process of a folder", TaskEvents::folderPostProcess(kId, progress(), 3, 7),
         R"({"fileCount":7,"fileIndex":3,"id":"0123456789abcdef0123456789abcdef","lenPost":"1.50MB","lenSvr":1572864,)"
         R"("name":"post_process","percent":"33.33%","speed":"512.00KB/s","time":"00:02:05"})"},
        {"post_complete of a file", TaskEvents::postComplete(kId),
         R"({"id":"0123456789abcdef0123456789abcdef","name":"post_complete"})"},
        {"post_complete of a folder", TaskEvents::folderPostComplete(kId, 6, 7),
         R"({"completes":6,"fileCount":7,"id":"0123456789abcdef0123456789abcdef","name":"post_complete"})"},
        {"post_stoped", TaskEvents::postStoped(kId), R"({"id":"0123456789abcdef0123456789abcdef","name":"post_stoped"})"},
        {"post_error: the code as an integer", TaskEvents::postError(kId, 12, "cannot reach the server"),
         R"({"id":"0123456789abcdef0123456789abcdef","msg":"cannot reach the server","name":"post_error","value":12})"},
        {"post_error of a folder's file: its record, the folder's id", TaskEvents::postError(kId, 6, "cannot read", record),
         R"({"id":"0123456789abcdef0123456789abcdef","lenLoc":10,"msg":"cannot read","name":"post_error",)"
         R"("nameLoc":"a.bin","value":6})"},
        {"scan_process", TaskEvents::scanProcess(kId, 120, "3.00MB"),
         R"({"count":120,"id":"0123456789abcdef0123456789abcdef","name":"scan_process","size":"3.00MB"})"},
        {"scan_complete's head", TaskEvents::scanComplete(), R"({"name":"scan_complete"})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.event);
        EXPECT_EQ(JsonTool::toString(r.built), std::string(r.text) + "\n");
    }
}

TEST(TaskEvents, AFoldersHashResultWrapsItsTextWhole)
{
    const std::string folder = R"({"id":"f","nameLoc":"photos"})";
    const std::string expected =
        R"({"data":{"id":"f","nameLoc":"photos"},"id":"0123456789abcdef0123456789abcdef","name":"md5_complete"})"
        "\n";
    EXPECT_EQ(TaskEvents::folderMd5Complete(kId, folder + "\n"), expected);
    EXPECT_EQ(TaskEvents::folderMd5Complete(kId, folder), expected);
    Json::Value parsed;
    ASSERT_TRUE(JsonTool::loadText(expected, parsed));
    EXPECT_EQ(parsed["data"]["nameLoc"].asString(), "photos");
}

TEST(TaskEvents, AHashProgressWrittenDirectlyIsTheWritersTextByteForByte)
{
    // Ids and percentages the writer leaves alone take the direct way; the others (quotes,
    // backslashes, control and non-ASCII bytes) must come out escaped just the same.
    const struct Row {
        const char* what;
        std::string id;
        const char* percent;
    } rows[] = {
        {"a folder's id", kId, "12.50%"},
        {"the end", kId, "100.00%"},
        {"an empty id", "", "0.01%"},
        {"a quote and a backslash", "a\"b\\c", "1.00%"},
        {"a control byte", std::string("a\tb\x01", 4), "2.00%"},
        {"non-ASCII bytes", "caf\xc3\xa9", "3.00%"},
        {"an odd percentage", kId, "\"%"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(TaskEvents::md5ProcessText(r.id, r.percent), JsonTool::toString(TaskEvents::md5Process(r.id, r.percent)));
    }
}
