// Block reads at any offset: sizes, offsets, short files and shortened files.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <unistd.h>

#include "TempDir.h"
#include "io/MapFile.h"

using Nivora::IO::MapFile;

namespace {

// One mebibyte, 1048576 bytes, so the first test's file ends exactly one byte past a 10 MiB
// boundary.
const size_t kMiB = 1024 * 1024;

std::string readBlock(MapFile& f, size_t size)
{
    // The buffer is one byte longer than requested and pre-filled, and only the count that
    // ReadBlock reports is kept, so a read that returns 0 gives an empty string.
    std::vector<char> buf(size + 1, '\x5a');
    const size_t got = f.ReadBlock(buf.data(), size);
    // The string's length is ReadBlock's return value, which lets tests check sizes through size()
    // and compare bytes with a substring of the file.
    return std::string(buf.data(), got);
}

}  // namespace

TEST(MapFile, TenMebibytesPlusOneInTenMebibyteBlocks)
{
    TempDir dir;
    const std::string path = dir.writePattern("big.bin", 10 * kMiB + 1);
    const std::string want = TempDir::readAll(path);
    MapFile f(path);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_FALSE(f.Error());
    EXPECT_EQ(f.FileSize(), static_cast<int64_t>(10 * kMiB + 1));

    std::vector<char> buf(10 * kMiB);
    // GetBlockSize is expected to predict what the next ReadBlock returns at the current position:
    // the full 10 MiB now, then 1 for the single byte left.
    EXPECT_EQ(f.GetBlockSize(buf.size()), 10 * kMiB);
    ASSERT_EQ(f.ReadBlock(buf.data(), buf.size()), 10 * kMiB);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
    EXPECT_EQ(f.GetBlockSize(buf.size()), 1u);
    ASSERT_EQ(f.ReadBlock(buf.data(), buf.size()), 1u);
    EXPECT_EQ(buf[0], want.back());
    // At the end of the file a read gives 0, and Tell stays at the file size, 10485761.
    EXPECT_EQ(f.ReadBlock(buf.data(), buf.size()), 0u);
    EXPECT_EQ(f.Tell(), static_cast<int64_t>(10 * kMiB + 1));
}

// Block sizes and offsets that are not multiples of the page size must still give the right bytes.
TEST(MapFile, SequentialBlocksOfAnySize)
{
    TempDir dir;
    // The length is 15 granularities plus 123 bytes, so the file ends partway into a page; with a
    // granularity of 4096 that is 61440 + 123 = 61563 bytes.
    const long long len = 3 * MapFile::GetAllocationGranularity() * 5 + 123;
    const std::string path = dir.writePattern("seq.bin", len);
    const std::string want = TempDir::readAll(path);

    // The sizes 4095 and 4097 sit one byte either side of a 4096 page, and 65536 spans several
    // pages. Each size gets a fresh MapFile, so every pass starts at offset 0.
    for (size_t block : {size_t(1), size_t(1000), size_t(4095), size_t(4097), size_t(5000), size_t(65536)}) {
        SCOPED_TRACE("block " + std::to_string(block));
        MapFile f(path);
        std::string got;
        // The loop reads until a part comes back empty. Each part may be shorter than the block
        // but never longer, and the parts joined must equal the whole file.
        for (;;) {
            const std::string part = readBlock(f, block);
            if (part.empty())
                break;
            ASSERT_LE(part.size(), block);
            got += part;
        }
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(MapFile, SeekToUnalignedOffsets)
{
    TempDir dir;
    const std::string path = dir.writePattern("seek.bin", 40000);
    const std::string want = TempDir::readAll(path);
    struct Case {
        int64_t offset;
        size_t size;
        size_t expect;
    };
    // These offsets straddle page edges: {4095, 2} crosses 4096, and {1, 8191} ends exactly at
    // 8192. A read past the end is clipped to what is left: {39999, 1000} gives 1 byte, and
    // {12345, 100000} gives 40000 - 12345 = 27655.
    const Case cases[] = {
        {5000, 1000, 1000},  {10000, 5000, 5000}, {15000, 5000, 5000}, {4095, 2, 2},
        {4096, 4096, 4096},  {1, 8191, 8191},     {39999, 1000, 1},    {35000, 5000, 5000},
        {0, 40000, 40000},   {12345, 100000, 40000 - 12345},
    };
    // One MapFile serves every case, so each Seek must work whatever position the previous case
    // left.
    MapFile f(path);
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " size " + std::to_string(c.size));
        f.Seek(c.offset);
        EXPECT_EQ(f.GetBlockSize(c.size), c.expect);
        const std::string got = readBlock(f, c.size);
        ASSERT_EQ(got.size(), c.expect);
        EXPECT_TRUE(got == want.substr(static_cast<size_t>(c.offset), c.expect));
        // Tell advances by exactly the number of bytes returned.
        EXPECT_EQ(f.Tell(), c.offset + static_cast<int64_t>(c.expect));
    }
}

TEST(MapFile, OffsetsOutsideTheFileReadNothing)
{
    TempDir dir;
    const std::string path = dir.writePattern("small.bin", 100);
    MapFile f(path);
    // Negative offsets, the end itself, one past it and 2^40 all read nothing. Tell still reports
    // the offset that was set, even a negative one.
    for (int64_t off : {int64_t(-1), int64_t(-4096), int64_t(100), int64_t(101), int64_t(1) << 40}) {
        SCOPED_TRACE(off);
        f.Seek(off);
        EXPECT_EQ(f.GetBlockSize(10), 0u);
        EXPECT_EQ(readBlock(f, 10).size(), 0u);
        EXPECT_EQ(f.Tell(), off);
    }
}

TEST(MapFile, EmptyFileOpensAndReadsNothing)
{
    TempDir dir;
    const std::string path = dir.write("empty.bin", "");
    // A default-constructed MapFile opened on a zero-length file reports success and no error.
    MapFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_FALSE(f.Error());
    EXPECT_EQ(readBlock(f, 4096).size(), 0u);
}

TEST(MapFile, MissingPathFailsWithCodeZero)
{
    TempDir dir;
    MapFile f;
    EXPECT_FALSE(f.Open(dir.file("nope.bin")));
    EXPECT_TRUE(f.Error());
    // A missing path sets Error while ErrorCode stays 0, and the object is left unopened, so reads
    // give 0.
    EXPECT_EQ(f.ErrorCode(), 0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(readBlock(f, 10).size(), 0u);

    // Opening through the constructor sets the same error state.
    MapFile g(dir.file("nope.bin"));
    EXPECT_TRUE(g.Error());
}

TEST(MapFile, DirectoryPathThrows)
{
    TempDir dir;
    MapFile f;
    // A directory makes Open throw boost::filesystem::filesystem_error instead of returning false.
    EXPECT_THROW(f.Open(dir.path()), boost::filesystem::filesystem_error);
}

TEST(MapFile, NothingReadBeforeOpen)
{
    MapFile f;
    // A MapFile that was never opened reads nothing rather than failing.
    EXPECT_EQ(readBlock(f, 10).size(), 0u);
}

// A file cut short after Open must give 0 for blocks it no longer covers, not a SIGBUS.
TEST(MapFile, FileShortenedAfterOpenReadsAsFailure)
{
    TempDir dir;
    const int page = MapFile::GetAllocationGranularity();
    const std::string path = dir.writePattern("shrink.bin", 8LL * page);
    const std::string want = TempDir::readAll(path);
    MapFile f(path);
    ASSERT_TRUE(f.IsOpen());
    // The file is cut to one page plus 10 bytes while it is open. FileSize keeps the size taken at
    // Open (see CurrentSizeFollowsTheFile), so reads are not clipped to the new end.
    ASSERT_EQ(::truncate(path.c_str(), page + 10), 0);

    struct Case {
        int64_t offset;
        size_t size;
        size_t expect;
    };
    // With a 4096 page the new end is at 4106. {4096, 10} ends exactly there and returns 10.
    // {4096, 11} would need byte 4106, and the test expects 0 rather than the 10 bytes still
    // present. The whole block fails.
    const Case cases[] = {
        {0, static_cast<size_t>(page), static_cast<size_t>(page)},  // still inside the file
        {page, 10, 10},                                               // ends exactly at the new end
        {page, 11, 0},                                                // crosses the new end
        {2LL * page, static_cast<size_t>(page), 0},                  // wholly past it
        {5LL * page + 7, 100, 0},
        {0, 8u * page, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " size " + std::to_string(c.size));
        f.Seek(c.offset);
        const std::string got = readBlock(f, c.size);
        ASSERT_EQ(got.size(), c.expect);
        // For failed cases substr(offset, 0) is empty, so the bytes compare against "".
        EXPECT_TRUE(got == want.substr(static_cast<size_t>(c.offset), c.expect));
    }

    // Once the file is cut to zero length, even offset 0 reads nothing.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    f.Seek(0);
    EXPECT_EQ(readBlock(f, 10).size(), 0u);
}

// The size now, not the one taken at Open: a cut or a growth shows at once.
TEST(MapFile, CurrentSizeFollowsTheFile)
{
    TempDir dir;
    const std::string path = dir.writePattern("size.bin", 5000);
    MapFile f;
    // CurrentSize is -1 whenever no file is open, before Open and after Close alike.
    EXPECT_EQ(f.CurrentSize(), -1);  // nothing open
    ASSERT_TRUE(f.Open(path));
    // The sizes cover an unchanged size, a cut, an empty file and growth past the 5000 bytes seen
    // at Open. FileSize keeps 5000 throughout.
    const int64_t sizes[] = {5000, 1234, 0, 9000};
    for (const int64_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        EXPECT_EQ(f.CurrentSize(), size);
        EXPECT_EQ(f.FileSize(), 5000);
    }
    f.Close();
    EXPECT_EQ(f.CurrentSize(), -1);
}

TEST(MapFile, ReopenStartsAtZero)
{
    TempDir dir;
    const std::string a = dir.write("a.bin", "abcdef");
    const std::string b = dir.write("b.bin", "xyz");
    // Opening b on a MapFile that has already read 2 bytes of a restarts at offset 0 in b, and
    // FileSize switches to 3.
    MapFile f(a);
    EXPECT_EQ(readBlock(f, 2), "ab");
    ASSERT_TRUE(f.Open(b));
    EXPECT_EQ(f.FileSize(), 3);
    EXPECT_EQ(readBlock(f, 10), "xyz");
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    // After Close, even a Seek to 0 leaves nothing to read.
    f.Seek(0);
    EXPECT_EQ(readBlock(f, 10), "");
}

TEST(MapFile, FileCutWhileBeingReadNeverBringsTheProcessDown)
{
    TempDir dir;
    // The file is 4 << 20 bytes (4 MiB). The other thread keeps shrinking it to 4096 bytes and
    // growing it back to its full length.
    const std::string path = dir.writePattern("racing.bin", 4 << 20);
    Nivora::IO::MapFile f;
    ASSERT_TRUE(f.Open(path));
    std::atomic<bool> done{false};
    // Another writer keeps cutting the file and growing it back while blocks are read.
    std::thread cutter([&] {
        while (!done) {
            boost::filesystem::resize_file(path, 4096);
            boost::filesystem::resize_file(path, 4 << 20);
        }
    });
    std::vector<unsigned char> buf(1 << 20);
    for (int i = 0; i < 2000; ++i) {
        // The offsets cycle through 0, 1, 2 and 3 MiB, and each read is one whole MiB. A read that
        // loses pages partway must return 0, never a partial count, and must not end the process.
        f.Seek(static_cast<int64_t>(i % 4) << 20);
        const size_t n = f.ReadBlock(buf.data(), buf.size());
        EXPECT_TRUE(n == 0 || n == buf.size());
    }
    // The flag stops the cutter thread, and join waits for it before dir and its files are
    // destroyed.
    done = true;
    cutter.join();
}
