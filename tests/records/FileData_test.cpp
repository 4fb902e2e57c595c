// File records: block geometry, JSON form, progress file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <boost/filesystem.hpp>

#include "TempDir.h"
#include "biz/AppConfig.h"
#include "component/JsonTool.h"
#include "model/FileData.h"
#include "model/FolderData.h"

namespace {

// A file of the given length that takes no disk space.
std::string sparseFile(const TempDir& dir, const std::string& name, long long len)
{
    // Creates the file empty and then lets resize_file set its length, so even the 5000000000-byte
    // case writes no data.
    const std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary).close();
    boost::filesystem::resize_file(p, static_cast<uintmax_t>(len));
    return p;
}

}  // namespace

TEST(FileData, EncryptedLengths)
{
    // Blocks are 1048576 bytes and each is padded as in PKCS. 2500000 bytes make 3 blocks: two
    // full ones of 1048592 and a rest of 402848. That rest is a multiple of 16, so it gains a
    // whole 16, giving 2097184 + 402864 = 2500048. At 5000000000 bytes the 4769 blocks each gain
    // 16 bytes, 76304 in all.
    const struct {
        long long len;
        int blocks;
        long long lenLocSec;
    } cases[] = {
        {2500000, 3, 2500048},
        {2097152, 2, 2097184},
        {0, 0, 0},
        {1, 1, 16},
        {5000000000LL, 4769, 5000076304LL},
    };
    TempDir dir;
    AppConfig cfg;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        auto f = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
        f->setPathLoc(sparseFile(dir, "f" + std::to_string(c.len), c.len));
        EXPECT_EQ(f->m_blockCount, c.blocks);
        EXPECT_EQ(f->lenLocSec(), c.lenLocSec);
        // blockSizeSec is the padded size of a full block: 1048576 plus the 16 bytes a whole block
        // gains.
        EXPECT_EQ(f->blockSizeSec(), 1048592);
    }
}

TEST(FileData, JsonFormAndProgressFile)
{
    TempDir dir;
    AppConfig cfg;
    auto f = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
    // writePattern gives a 1536-byte file, which toJson shows as "1.50KB", that is 1536 / 1024
    // with two decimals. ext takes only the last suffix of "movie.tar.gz".
    f->setPathLoc(dir.writePattern("movie.tar.gz", 1536));
    f->m_lenSvr = 512;
    f->m_pathSvr = "/srv/movie";
    Json::Value fields;
    ASSERT_TRUE(JsonTool::loadText(R"({"a":"1","b":2})", fields));
    // The number 2 in the fields text comes back as the string "2", because fields are kept as
    // strings.
    f->setFields(fields);

    Json::Value v(Json::objectValue);
    f->toJson(v);
    EXPECT_EQ(v["ext"].asString(), ".gz");
    EXPECT_EQ(v["sizeLoc"].asString(), "1.50KB");
    EXPECT_EQ(v["lenSvr"].asInt(), 512);
    EXPECT_EQ(v["fields"]["b"].asString(), "2");

    // The progress file's path is the state root plus the file's own directory, with the last
    // suffix of the name replaced by six hex digits and ".db".
    f->m_pathCfg = f->genCfgPath();
    EXPECT_TRUE(std::regex_match(f->m_pathCfg, std::regex("^" + TempDir::stateRoot() + dir.path() + "/movie\\.tar\\.[0-9a-f]{6}\\.db$")))
        << f->m_pathCfg;
    std::string error;
    ASSERT_TRUE(f->saveCfg(error)) << error;
    ASSERT_TRUE(boost::filesystem::exists(f->m_pathCfg));

    // A resumed record gets back what the progress file holds, block size included.
    AppConfig other;
    // This config's block size of 4096 must lose to the 1048576 saved in the progress file.
    other.m_blockSize = 4096;
    auto resumed = FileData::build(std::make_shared<const AppConfig>(other), nullptr);
    Json::Value cmd(Json::objectValue);
    cmd["id"] = f->m_id;
    // The spaces around pathLoc must be trimmed: the resumed m_pathLoc has to equal the original.
    cmd["pathLoc"] = "  " + f->m_pathLoc + "  ";
    resumed->load_file(cmd);
    EXPECT_EQ(resumed->m_pathLoc, f->m_pathLoc);
    EXPECT_EQ(resumed->getLenSvr(), 512);
    EXPECT_EQ(resumed->m_pathSvr, "/srv/movie");
    EXPECT_EQ(resumed->m_blockSize, 1048576);
    EXPECT_EQ(resumed->m_fields.at("a"), "1");

    f->delCfg();
    EXPECT_FALSE(boost::filesystem::exists(f->m_pathCfg));
    f->delCfg();  // already gone: nothing happens
}

// The scan's final event lists every file with appendJsonText instead of a Json::Value per
// row: its text must be the writer's, byte for byte, for every kind of name and member.
TEST(FileData, RowTextIsTheWritersTextByteForByte)
{
    struct Row {
        const char* name;
        long long len;
        const char* fields;
        const char* pathSvr;
        const char* md5;
    };
    // Names, fields and server paths cover what a JSON writer escapes: non-ASCII UTF-8, characters
    // outside the basic plane, quotes and backslashes, control characters, DEL, bytes that are not
    // UTF-8 and "</script>". There is also an empty field name.
    const Row rows[] = {
        {"plain.txt", 0, "", "", ""},
        {"no-extension", 1536, R"({"uploadId":"u-42","b":"2"})", "/srv/plain", "0cc175b9c0f1b6a831c399e269772661"},
        {"Ünïcödé 文件.tar.gz", 3000000, R"({"名":"väl","e":"😀"})", "/srv/ä/文件", ""},
        {"emoji 😀 and 𝄞.mp3", 10, "", "/srv/😀", ""},
        {"quote\"back\\slash.txt", 5, R"({"k\"ey":"v\\al\"ue","tab":"a\tb"})", "/s\"rv\\x", ""},
        {"tab\tnew\nline\rcr\b\f.bin", 7, "", "", ""},
        {"control\x01\x1f del\x7f.txt", 9, "", "", ""},
        {"not utf-8 \xff\xfe\xc3.txt", 11, "", "/bad\xe2\x82", ""},
        {"slash</script>.html", 12, R"({"":"empty name"})", "", ""},
    };
    TempDir dir;
    AppConfig cfg;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto f = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
        f->setPathLoc(dir.writePattern(r.name, r.len));
        // lenSvr is set to half the local length so the two sizes differ in the row.
        f->m_lenSvr = r.len / 2;
        f->m_pathSvr = r.pathSvr;
        f->m_pathRel = std::string("sub/") + r.name;
        f->m_md5 = r.md5;
        f->m_pid = "pid-1";
        f->m_pidRoot = "root-1";
        f->m_blockSize = 65536;
        // An empty fields text leaves the record without fields, as in the first row.
        if (*r.fields)
            f->setFields(std::string(r.fields));

        Json::Value v(Json::objectValue);
        f->toJson(v);
        // JsonTool::toString ends its text with a newline that appendJsonText does not write, so
        // that newline is dropped before comparing.
        std::string writers = JsonTool::toString(v);
        ASSERT_EQ(writers.back(), '\n');
        writers.pop_back();
        // appendJsonText adds to what the string already holds. The prefix checks that nothing
        // before it is changed or cleared.
        std::string row = "prefix,";
        f->appendJsonText(row);
        EXPECT_EQ(row, "prefix," + writers);
    }

    // A file gone since the scan raises from both.
    auto gone = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
    gone->setPathLoc(dir.writePattern("gone.txt", 3));
    // The file is removed after setPathLoc has read it, so the record still names a path that no
    // longer exists.
    boost::filesystem::remove(gone->m_pathLoc);
    std::string row;
    EXPECT_ANY_THROW(gone->appendJsonText(row));
}

// A walk makes a record again once nobody holds it: renewed, it must be what a new record is,
// only with a new identifier, whatever the record held before.
TEST(FileData, ARenewedRecordIsANewOne)
{
    TempDir dir;
    AppConfig cfg;
    cfg.security.token = true;
    // Every member is set away from its default, including members a walk never sets, so the test
    // checks that renew resets each of them.
    auto used = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
    used->setPathLoc(dir.writePattern("used.bin", 3000000));
    used->m_isFile = false;
    used->m_complete = true;
    used->m_sqlID = 7;
    used->m_lenSvr = 1048576;
    used->m_pathSvr = "/srv/used";
    used->m_pathRel = "sub/used.bin";
    used->m_pathCfg = "/state/used.db";
    used->m_md5 = "0cc175b9c0f1b6a831c399e269772661";
    used->m_pid = "pid-1";
    used->m_token = "token";
    used->m_pidRoot = "root-1";
    used->m_blockSize = 65536;
    used->m_blockCount = 46;
    used->m_lenStamp = 3000000;
    used->m_timeStamp = 1;
    used->setFields(std::string(R"({"uploadId":"u-42"})"));
    // The old id is kept to check that renew draws a new id of the same length.
    const std::string oldId = used->m_id;

    used->renew();
    const FileData fresh;
    EXPECT_NE(used->m_id, oldId);
    EXPECT_EQ(used->m_id.size(), fresh.m_id.size());
    // Everything else as a new record has it; the same path and identifier then give the same row.
    EXPECT_EQ(used->m_isFile, fresh.m_isFile);
    EXPECT_EQ(used->m_complete, fresh.m_complete);
    EXPECT_EQ(used->m_sqlID, fresh.m_sqlID);
    EXPECT_EQ(used->getLenSvr(), fresh.getLenSvr());
    EXPECT_EQ(used->m_lenLoc, fresh.m_lenLoc);
    for (const std::string* text : {&used->m_pathLoc, &used->m_nameLoc, &used->m_pathSvr, &used->m_pathRel,
                                    &used->m_pathCfg, &used->m_md5, &used->m_pid, &used->m_token, &used->m_pidRoot})
        EXPECT_TRUE(text->empty());
    EXPECT_EQ(used->m_blockSize, fresh.m_blockSize);
    EXPECT_EQ(used->m_blockCount, fresh.m_blockCount);
    EXPECT_EQ(used->m_lenStamp.load(), fresh.m_lenStamp.load());
    EXPECT_EQ(used->m_timeStamp.load(), fresh.m_timeStamp.load());
    EXPECT_TRUE(used->fieldsCopy().empty());
    EXPECT_EQ(used->m_cfg, nullptr);
    EXPECT_EQ(used->m_tsk, nullptr);

    // A record made from the renewed id with the same path must give the same row text as the
    // renewed record. The row comes from the appendJsonText form that takes a name, a length and a
    // third text.
    auto made = std::make_shared<FileData>(used->m_id);
    const std::string path = dir.writePattern("again.txt", 10);
    std::string renewedRow, newRow;
    used->m_pathLoc = made->m_pathLoc = path;
    used->appendJsonText(renewedRow, "again.txt", 10, "");
    made->appendJsonText(newRow, "again.txt", 10, "");
    EXPECT_EQ(renewedRow, newRow);
}

// A progress file that says "blockSize": 0, read by a record without a configuration: its
// geometry still cuts blocks of the usual size instead of dividing by zero.
TEST(FileData, ProgressFileWithBlockSizeZeroKeepsAUsableGeometry)
{
    TempDir dir;
    auto f = std::make_shared<FileData>();
    f->setPathLoc(dir.writePattern("zero.bin", 3000000));
    // stampFile must succeed first. The length and time it records are written into the progress
    // below as lenFile and timeFile.
    ASSERT_TRUE(f->stampFile());
    f->m_pathCfg = f->genCfgPath();
    Json::Value saved(Json::objectValue);
    saved["pathLoc"] = f->m_pathLoc;
    saved["blockSize"] = 0;
    saved["lenSvr"] = 0;
    saved["lenFile"] = static_cast<Json::Int64>(f->m_lenStamp);
    saved["timeFile"] = static_cast<Json::Int64>(f->m_timeStamp);
    // The state directory for the progress file may not exist yet, so it is made before the file
    // is written.
    boost::filesystem::create_directories(boost::filesystem::path(f->m_pathCfg).parent_path());
    std::ofstream(f->m_pathCfg) << JsonTool::toString(saved);

    f->loadCfg();
    // loadCfg keeps the 0 read from the file in m_blockSize; only the sizes derived from it fall
    // back to 1048576.
    EXPECT_EQ(f->m_blockSize, 0);
    EXPECT_EQ(f->blockSizeSec(), 1048592);
    // With 1048576-byte blocks, 3000000 bytes make two full blocks of 1048592 and a rest of
    // 902848. That rest is a multiple of 16, so it gains 16, giving 2097184 + 902864 = 3000048.
    EXPECT_EQ(f->lenLocSec(), 2 * 1048592 + (3000000 - 2 * 1048576) / 16 * 16 + 16);
    Json::Value v(Json::objectValue);
    f->toJson(v);
    // toJson must report the same fallback size, not a size worked out from the stored 0.
    EXPECT_EQ(v["lenLocSec"].asInt64(), f->lenLocSec());
}

TEST(FileData, SetFieldsKeepsMergeFieldsReplaces)
{
    auto f = std::make_shared<FileData>();
    f->m_fields = {{"a", "old"}};
    Json::Value v;
    ASSERT_TRUE(JsonTool::loadText(R"({"a":"new","c":true})", v));
    // setFields adds only keys not yet held, so "a" stays "old", and the boolean true becomes the
    // string "true".
    f->setFields(v);
    EXPECT_EQ(f->m_fields, (std::map<std::string, std::string>{{"a", "old"}, {"c", "true"}}));
    // mergeFields overwrites keys already held with the new values.
    f->mergeFields(v);
    EXPECT_EQ(f->m_fields.at("a"), "new");
    // Text that is not JSON leaves the fields as they were.
    f->setFields(std::string("not json"));
    Json::Value nested;
    // A nested object or array travels as its compact JSON text; a non-object is no fields.
    ASSERT_TRUE(JsonTool::loadText(R"({"x":{"y":1},"z":[1,"\u00e9"]})", nested));
    f->mergeFields(nested);
    EXPECT_EQ(f->m_fields.at("x"), R"({"y":1})");
    EXPECT_EQ(f->m_fields.at("z"), R"([1,"\u00e9"])");
    Json::Value list(Json::arrayValue);
    list.append(1);
    // An array is not an object, so neither call changes anything and the four fields a, c, x and
    // z remain.
    f->setFields(list);
    f->mergeFields(list);
    EXPECT_EQ(f->m_fields.size(), 4u);
}

TEST(FileData, RecordWithoutConfigurationHasABlockSize)
{
    TempDir dir;
    // This constructor gives the default block size and the parent id but leaves the block count
    // at 0, even though the file holds 10 bytes.
    FileData f(dir.writePattern("x", 10), "parent");
    EXPECT_EQ(f.m_blockSize, 1048576);
    EXPECT_EQ(f.m_pid, "parent");
    EXPECT_EQ(f.m_blockCount, 0);
}

TEST(FileData, VanishedFileRaisesFromItsJsonForm)
{
    TempDir dir;
    auto f = FileData::build(nullptr, nullptr);
    f->setPathLoc(dir.writePattern("gone", 10));
    boost::filesystem::remove(f->m_pathLoc);
    Json::Value v;
    // toJson throws once the file behind the record is gone.
    EXPECT_ANY_THROW(f->toJson(v));
}

TEST(FolderData, MinimalFormAndCompletion)
{
    AppConfig cfg;
    auto folder = FolderData::build(std::make_shared<const AppConfig>(cfg), nullptr);
    folder->m_pathLoc = "/data/a.b";
    folder->m_nameLoc = "a.b";
    Json::Value v(Json::objectValue);
    folder->toJsonMin(v);
    // With no fields, the minimal form has a null fields member. Under a default config the token
    // is the empty string.
    EXPECT_TRUE(v["fields"].isNull());
    EXPECT_EQ(v["token"].asString(), "");
    // As for files, the folder's last suffix is replaced by six hex digits under the state root.
    EXPECT_TRUE(std::regex_match(folder->genCfgPath(), std::regex("^" + TempDir::stateRoot() + "/data/a\\.[0-9a-f]{6}\\.db$")));
    // A folder with no files added counts as all complete.
    EXPECT_TRUE(folder->allComplete());
    folder->m_fields = {{"k", "v"}};
    folder->toJsonMin(v);
    EXPECT_EQ(v["fields"]["k"].asString(), "v");
}
