// "check_file" through the real agent: digests against coreutils and zlib, progress, stops,
// and files that are empty, too large, missing or shrinking.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <json/writer.h>
#include <zlib.h>

#include "AgentProcess.h"
#include "PageSession.h"
#include "TempDir.h"

namespace {

const std::set<std::string> kFinals{"md5_complete", "md5_error", "post_error", "post_stoped"};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The digest text the agent must report, from tools that share no code with it.
std::string referenceDigest(const std::string& type, const std::string& path)
{
    if (type == "md5")
        return runCommand("md5sum " + quoted(path)).substr(0, 32);
    if (type == "sha1")
        return runCommand("sha1sum " + quoted(path)).substr(0, 40);
    // CRC-32 in upper-case hex without leading zeros.
    const std::string bytes = TempDir::readAll(path);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char text[16];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(crc));
    return text;
}

// A file of n bytes that holds no data blocks: fast to make, slow enough to hash.
std::string sparseFile(const TempDir& dir, const std::string& name, long long n)
{
    const std::string path = dir.write(name, "");
    EXPECT_EQ(::truncate(path.c_str(), n), 0);
    return path;
}

class FileHash : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start()) << agent.err(); }

    bool openPage(PageSession& page, const std::string& type, const char* sizeLimit = nullptr)
    {
        Json::Value config(Json::objectValue);
        config["CryptoType"] = type;
        if (sizeLimit)
            config["FileSizeLimit"] = sizeLimit;
        return page.open(agent.port(), config);
    }

    TempDir dir;
    AgentProcess agent;
};

}  // namespace

TEST_F(FileHash, DigestsMatchIndependentToolsAndProgressComesEveryMebibyte)
{
    struct Row {
        const char* name;
        long long size;
        std::vector<std::string> percents;
    };
    std::vector<std::string> quarters;
    for (int p = 4; p <= 100; p += 4)
        quarters.push_back(std::to_string(p) + "%");
    const Row rows[] = {
        {"one byte", 1, {"100%"}},
        {"25 MiB", 25LL << 20, quarters},
    };
    for (const char* type : {"md5", "sha1", "crc"}) {
        PageSession page;
        ASSERT_TRUE(openPage(page, type));
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(type) + ", " + row.name);
            const std::string path = dir.writePattern(std::string(type) + "-" + std::to_string(row.size), row.size);
            const std::string id = newRecordId();
            page.send(PageSession::checkFile(id, path));
            std::vector<Json::Value> seen;
            const auto end = page.waitFinal(id, kFinals, 20000, &seen);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "md5_complete") << *end;
            EXPECT_EQ((*end)["md5"].asString(), referenceDigest(type, path));
            std::vector<std::string> percents;
            for (const auto& v : seen)
                if (v["name"].asString() == "md5_process")
                    percents.push_back(v["percent"].asString());
            EXPECT_EQ(percents, row.percents);
            EXPECT_EQ(seen.size(), row.percents.size() + 1);
        }
    }
}

TEST_F(FileHash, RecordsWithoutAnIdAndOddCryptoTypes)
{
    // An unknown type hashes with MD5; the events of a record without id carry an empty one.
    PageSession page;
    ASSERT_TRUE(openPage(page, "SHA256"));
    const std::string path = dir.write("small.txt", "abc");
    Json::Value noId = PageSession::checkFile("", path);
    noId.removeMember("id");
    page.send(noId);
    const auto end = page.waitFinal("", kFinals, 5000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["md5"].asString(), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321 test suite

    PageSession upper;
    ASSERT_TRUE(openPage(upper, "SHA1"));
    upper.send(PageSession::checkFile("x", path));
    const auto sha = upper.waitFinal("x", kFinals, 5000);
    ASSERT_TRUE(sha);
    EXPECT_EQ((*sha)["md5"].asString(), "a9993e364706816aba3e25717850c26c9cd0d89d");  // FIPS 180-1 "abc"
}

TEST_F(FileHash, FilesThatCannotBeHashed)
{
    PageSession page;
    ASSERT_TRUE(openPage(page, "md5", "100"));

    // An empty file is refused before the run, with the upload error event.
    const std::string empty = dir.write("empty.bin", "");
    const std::string id = newRecordId();
    page.send(PageSession::checkFile(id, empty));
    std::vector<Json::Value> seen;
    const auto end = page.waitFinal(id, kFinals, 5000, &seen);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "post_error");
    EXPECT_TRUE((*end)["value"].isIntegral());
    EXPECT_EQ((*end)["value"].asInt(), 5);
    EXPECT_NE((*end)["msg"].asString(), "");
    EXPECT_EQ(seen.size(), 1u);

    const std::string large = dir.writePattern("large.bin", 101);
    const std::string id2 = newRecordId();
    page.send(PageSession::checkFile(id2, large));
    const auto over = page.waitFinal(id2, kFinals, 5000);
    ASSERT_TRUE(over);
    EXPECT_EQ((*over)["name"].asString(), "post_error");
    EXPECT_EQ((*over)["value"].asInt(), 4);

    // A path that is not there is answered with code 2 and the reason.
    const std::string id3 = newRecordId();
    page.send(PageSession::checkFile(id3, dir.file("missing.bin")));
    const auto missing = page.waitFinal(id3, kFinals, 5000);
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["name"].asString(), "post_error");
    EXPECT_EQ((*missing)["value"].asInt(), 2);
    EXPECT_NE((*missing)["msg"].asString(), "");
}

TEST_F(FileHash, StopEndsAHashWithoutADigest)
{
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip true" : "tip false");
        PageSession page;
        ASSERT_TRUE(openPage(page, "md5"));
        const std::string path = sparseFile(dir, std::string("big-") + (tip ? "t" : "f"), 4LL << 30);
        const std::string id = newRecordId();
        page.send(PageSession::checkFile(id, path));
        ASSERT_TRUE(page.waitEvent(id, "md5_process", 5000));
        page.send(PageSession::stopFile(id, tip));

        if (tip) {
            const auto end = page.waitFinal(id, kFinals, 5000);
            ASSERT_TRUE(end);
            EXPECT_EQ((*end)["name"].asString(), "post_stoped");
        }
        // The hash really ended: no final event, and after the reports that were already on
        // their way when the stop came, no progress at all.
        for (const auto& v : page.quiet(700))
            EXPECT_EQ(kFinals.count(v["name"].asString()), 0u) << v;
        int progress = 0;
        for (const auto& v : page.quiet(1500)) {
            EXPECT_EQ(kFinals.count(v["name"].asString()), 0u) << v;
            progress += v["name"].asString() == "md5_process";
        }
        EXPECT_EQ(progress, 0);
    }
}

TEST_F(FileHash, AFileShortenedWhileHashedReportsItCannotBeRead)
{
    PageSession page;
    ASSERT_TRUE(openPage(page, "md5"));
    const long long size = 256LL << 20;
    const std::string path = sparseFile(dir, "shrinks", size);
    const std::string id = newRecordId();
    page.send(PageSession::checkFile(id, path));
    ASSERT_TRUE(page.waitEvent(id, "md5_process", 5000));
    // Only the tail goes, far from the windows being read now.
    ASSERT_EQ(::truncate(path.c_str(), size - 1), 0);
    const auto end = page.waitFinal(id, kFinals, 20000);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"].asString(), "md5_error") << *end;
    EXPECT_TRUE((*end)["value"].isString());
    EXPECT_EQ((*end)["value"].asString(), "2");
}
