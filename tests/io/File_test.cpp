// Whole-file size, size text and write.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "TempDir.h"
#include "io/File.h"
#include "io/memfile.h"

using Nivora::IO::File;

TEST(File, SizeAndSizeText)
{
    TempDir dir;
    struct Case {
        long long len;
        const char* text;
    };
    // Sizes are counted in steps of 1024 with two decimals, so 1536 gives 1.50KB and 1048576 gives
    // 1.00MB; zero is written "0byte" with no decimals.
    const Case cases[] = {{0, "0byte"}, {1, "1.00bytes"}, {1536, "1.50KB"}, {1048576, "1.00MB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        const std::string p = dir.writePattern("f" + std::to_string(c.len), c.len);
        EXPECT_EQ(File::file_size(p), c.len);
        EXPECT_EQ(File::file_len(p), c.text);
    }
}

TEST(File, SizeOfMissingFileThrows)
{
    TempDir dir;
    // A missing file is reported by a thrown filesystem_error, not by a size value.
    EXPECT_THROW(File::file_size(dir.file("missing")), boost::filesystem::filesystem_error);
}

TEST(File, WriteAllCreatesAndTruncates)
{
    TempDir dir;
    const std::string p = dir.file("cfg.db");
    // The explicit length 30 keeps the zero byte and what follows it, so the whole string is
    // written.
    EXPECT_TRUE(File::WriteAll(p.c_str(), std::string("long first content\0with a zero", 30)));
    EXPECT_EQ(TempDir::readAll(p), std::string("long first content\0with a zero", 30));
    // A shorter write truncates the file instead of leaving the tail of the earlier content.
    EXPECT_TRUE(File::WriteAll(p.c_str(), "short"));
    EXPECT_EQ(TempDir::readAll(p), "short");
    EXPECT_TRUE(File::WriteAll(p.c_str(), ""));
    EXPECT_EQ(File::file_size(p), 0);
}

TEST(File, WriteAllDoesNotMakeFolders)
{
    TempDir dir;
    const std::string p = dir.file("no/such/dir/cfg.db");
    // WriteAll fails when the parent folders are missing and creates neither them nor the file.
    EXPECT_FALSE(File::WriteAll(p.c_str(), "x"));
    EXPECT_FALSE(boost::filesystem::exists(p));
}

TEST(File, ReadAll)
{
    TempDir dir;
    const std::string bytes("abc\0def\xff", 8);
    // The result holds every byte of the file and starts with its position at 0.
    const auto mem = File::read_all(dir.write("some.bin", bytes));
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->Size(), 8);
    EXPECT_EQ(mem->Tell(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem->GetBuffer(false)), 8), bytes);

    const std::string big = TempDir::readAll(dir.writePattern("big.bin", 200000));
    const auto memBig = File::read_all(dir.file("big.bin"));
    ASSERT_TRUE(memBig);
    ASSERT_EQ(memBig->Size(), 200000);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(memBig->GetBuffer(false)), 200000) == big);

    const auto empty = File::read_all(dir.write("empty.bin", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Size(), 0);

    // Both a missing file and a folder give an empty result instead of a memory file.
    EXPECT_FALSE(File::read_all(dir.file("missing.bin")));
    EXPECT_FALSE(File::read_all(dir.path()));
}
