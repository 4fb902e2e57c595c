// The growable memory file that multipart bodies are built in.
#include "io/memfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Capacity rounds up to the next multiple of 65536 strictly above the size needed: 10 bytes give
// 65536, and 70010 bytes (70010 / 65536 = 1) give 2 × 65536 = 131072.
TEST(MemFile, GrowsIn64KiBStepsAndKeepsBytes)
{
    MemFile f;
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Capacity(), 0);

    const std::vector<uint8_t> first(10, 'a');
    std::vector<uint8_t> second(70000);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(f.Write(first.data(), 1, first.size()), first.size());
    EXPECT_EQ(f.Capacity(), 65536);
    // As with fwrite, Write takes an item size and a count and returns the number of items
    // written, so one item of 70000 bytes returns 1.
    EXPECT_EQ(f.Write(second.data(), second.size(), 1), 1u);

    EXPECT_EQ(f.Size(), 70010);
    EXPECT_EQ(f.Tell(), 70010);
    EXPECT_EQ(f.Capacity(), 131072);
    // false leaves the buffer owned by the file; compare GetBuffer(true) further down.
    const uint8_t* p = f.GetBuffer(false);
    EXPECT_EQ(std::memcmp(p, first.data(), first.size()), 0);
    EXPECT_EQ(std::memcmp(p + 10, second.data(), second.size()), 0);
}

TEST(MemFile, CapacityAlwaysExceedsTheNeed)
{
    MemFile f;
    ASSERT_TRUE(f.Open());
    const std::vector<uint8_t> block(65536, 1);
    ASSERT_EQ(f.Write(block.data(), 1, block.size()), block.size());
    EXPECT_EQ(f.Size(), 65536);
    // Exactly 65536 bytes already needs a second step, so the capacity never equals the size.
    EXPECT_EQ(f.Capacity(), 131072);
}

TEST(MemFile, SeekRules)
{
    MemFile f;
    EXPECT_FALSE(f.Seek(0, 0)) << "no buffer yet";
    // Until Open, both Tell and Size report -1.
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.Size(), -1);
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.Write("0123456789", 10, 1), 1u);

    // Origins 0, 1 and 2 count from the start, the current position and the end. The rows run in
    // order on one file, each from where the last one left off: 4, then 4 + 3 = 7, then 10 - 2 =
    // 8, then 10 + 5 = 15, which the failed seek keeps.
    struct Case { const char* name; int64_t offset; int origin; bool ok; int64_t pos; };
    const Case cases[] = {
        {"negative from start clamps to 0", -5, 0, true, 0},
        {"from start", 4, 0, true, 4},
        {"relative to position", 3, 1, true, 7},
        {"relative below zero clamps", -100, 1, true, 0},
        {"from end", -2, 2, true, 8},
        {"beyond the end is allowed", 5, 2, true, 15},
        {"unknown origin", 1, 3, false, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.Seek(c.offset, c.origin), c.ok);
        EXPECT_EQ(f.Tell(), c.pos);
    }
}

TEST(MemFile, WriteOverwritesAndZeroFillsGaps)
{
    MemFile f;
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.Write("abcdef", 1, 6), 6u);
    ASSERT_TRUE(f.Seek(2, 0));
    ASSERT_EQ(f.Write("XY", 1, 2), 2u);
    // Overwriting inside the data leaves the size unchanged.
    EXPECT_EQ(f.Size(), 6);
    // Two bytes past the end of the 6-byte file puts the position at 8; writing there makes the
    // size 9 and leaves bytes 6 and 7 as zeros.
    ASSERT_TRUE(f.Seek(2, 2));
    ASSERT_EQ(f.Write("Z", 1, 1), 1u);
    EXPECT_EQ(f.Size(), 9);
    const std::string got(reinterpret_cast<const char*>(f.GetBuffer(false)), 9);
    EXPECT_EQ(got, std::string("abXYef\0\0Z", 9));
}

TEST(MemFile, RefusedWrites)
{
    MemFile f;
    EXPECT_EQ(f.Write("a", 1, 1), 0u) << "not open";
    ASSERT_TRUE(f.Open());
    EXPECT_FALSE(f.Open()) << "already open";
    EXPECT_EQ(f.Write(nullptr, 1, 1), 0u);
    EXPECT_EQ(f.Write("a", 0, 1), 0u);
    EXPECT_EQ(f.Write("a", 1, 0), 0u);
    // SIZE_MAX × 2 does not fit in size_t, so the write is refused instead of wrapping to a small
    // length.
    EXPECT_EQ(f.Write("a", SIZE_MAX, 2), 0u) << "size overflow";
    EXPECT_EQ(f.Size(), 0);
}

TEST(MemFile, CloseAndReopenEmpties)
{
    MemFile f;
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.Write("abc", 1, 3), 3u);
    // Close drops the content; Size reports -1 until the next Open, which starts empty at position
    // 0.
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.Size(), -1);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Tell(), 0);
}

TEST(MemFile, BorrowedBufferIsNeverFreedOrChanged)
{
    uint8_t caller[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    {
        // A file over a caller's buffer is open at once, with that buffer's length as its size,
        // and hands back the same pointer; Close does not free it.
        MemFile f(caller, sizeof caller);
        EXPECT_EQ(f.Size(), 8);
        EXPECT_EQ(f.GetBuffer(false), caller);
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller), 8), "12345678");

    {
        // Growing past a borrowed buffer moves the content into storage of the file's own.
        MemFile f(caller, sizeof caller);
        ASSERT_TRUE(f.Seek(0, 2));
        // The ninth byte does not fit, so the content is copied into new storage and the write
        // lands there, leaving the caller's eight bytes as they were.
        ASSERT_EQ(f.Write("9", 1, 1), 1u);
        EXPECT_NE(f.GetBuffer(false), caller);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.GetBuffer(false)), 9), "123456789");
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller), 8), "12345678");
}

TEST(MemFile, DetachedBufferOutlivesTheFile)
{
    uint8_t* taken = nullptr;
    {
        MemFile f;
        ASSERT_TRUE(f.Open());
        ASSERT_EQ(f.Write("keep", 1, 4), 4u);
        // true hands the buffer to the caller, which must release it with std::free; the file's
        // destructor leaves it alone.
        taken = f.GetBuffer(true);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(taken), 4), "keep");
    std::free(taken);
}
