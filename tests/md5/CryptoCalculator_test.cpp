// Whole-file hashing: progress steps, completion, stop, and files that vanish or shrink.
#include "TempDir.h"
#include "md5/CryptoCalculator.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

namespace {

// A mebibyte as a signed 64-bit count, matching the type of the byte counts that progress reports
// carry.
constexpr int64_t MiB = 1048576;

// The three arguments of entProcess, in the order they are passed: percent, rangeSize and readed.
struct Report {
    int percent;
    int rangeSize;
    int64_t readed;
};

// Runs one calculation and records everything it raised.
struct HashRun {
    // The calculator gets this flag through setStoped, and a test's onReport can set it in the
    // middle of a run.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<Report> reports;
    std::vector<std::string> completions;
    bool ok = false;
    CryptoCalculator::Result result = CryptoCalculator::Result::None;
    // Starts at -2, outside the 0 and -1 that the tests expect, so a size that is never filled in
    // cannot pass by chance.
    int64_t size = -2;

    // onReport runs inside the progress slot, on the hashing thread.
    void go(const std::string& path, const std::string& tp, std::function<void(const Report&)> onReport = {})
    {
        // Each go uses a fresh calculator. Its slots capture this run's vectors by reference, and
        // those vectors outlive it.
        CryptoCalculator calc;
        calc.setStoped(stop);
        calc.entProcess.connect([&](int p, int r, int64_t n) {
            reports.push_back({p, r, n});
            // Once a completion has been recorded, any later progress report fails the test.
            EXPECT_TRUE(completions.empty()) << "progress after completion";
            if (onReport)
                onReport(reports.back());
        });
        calc.entComplete.connect([&](const std::string& d) { completions.push_back(d); });
        // result and size are read only after calc has returned.
        ok = calc.calc(path, tp);
        result = calc.result();
        size = calc.size();
    }
};

// The first word that a coreutils digest tool prints for the file.
std::string coreutils(const std::string& tool, const std::string& path)
{
    const std::string cmd = tool + " '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[256] = {};
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    std::string line = got ? buf : "";
    // The tool prints the digest, a space and the name. Only the text before the first space is
    // kept, and an empty string comes back if nothing was printed.
    return line.substr(0, line.find(' '));
}

std::string boostCrc(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory to compute the expected CRC independently of the
    // calculator.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    char text[9];
    // "%X" gives upper-case hex without leading zeros, the form the calculator's CRC text takes in
    // DataCrypto's "6D81".
    std::snprintf(text, sizeof text, "%X", crc.checksum());
    return text;
}

}  // namespace

TEST(CryptoCalculator, DigestsMatchCoreutilsAndBoostCrc)
{
    TempDir dir;
    // The sizes are a single byte, one byte under 4096, exactly one MiB, and 10 MiB + 1, which
    // runs one byte past the first 10 MiB window.
    const long long sizes[] = {1, 4095, MiB, 10 * MiB + 1};
    for (long long size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = dir.writePattern("f" + std::to_string(size), size);
        struct Algo { const char* tp; std::string expected; };
        // Each expected digest comes from an external tool before the calculator runs.
        const Algo algos[] = {
            {"md5", coreutils("md5sum", path)},
            {"sha1", coreutils("sha1sum", path)},
            {"crc", boostCrc(path)},
        };
        for (const auto& a : algos) {
            SCOPED_TRACE(a.tp);
            HashRun run;
            run.go(path, a.tp);
            EXPECT_TRUE(run.ok);
            EXPECT_EQ(run.result, CryptoCalculator::Result::Complete);
            ASSERT_EQ(run.completions.size(), 1u);
            EXPECT_EQ(run.completions[0], a.expected);
        }
    }
}

TEST(CryptoCalculator, OneCalculatorServesFileAfterFileWhateverTheAlgorithmOrAStopBetween)
{
    // A folder's hash worker keeps one calculator: what one file left behind (a digest, a stop
    // halfway, a read buffer of another size) must never reach the next file's result.
    TempDir dir;
    const std::string small = dir.writePattern("small", 4095);
    const std::string one = dir.writePattern("one", MiB + 3);
    const std::string big = dir.writePattern("big", 10 * MiB + 1);
    const struct Step {
        const char* what;
        std::string path;
        const char* tp;
        bool stopAtFirstReport;
        std::string expected;  // empty when stopped
    } steps[] = {
        {"small, md5", small, "md5", false, coreutils("md5sum", small)},
        {"small again", small, "md5", false, coreutils("md5sum", small)},
        {"larger, md5", one, "md5", false, coreutils("md5sum", one)},
        {"larger, stopped halfway", one, "md5", true, ""},
        {"larger after the stop", one, "md5", false, coreutils("md5sum", one)},
        {"small, sha1", small, "sha1", false, coreutils("sha1sum", small)},
        {"small, crc", small, "crc", false, boostCrc(small)},
        {"over one window", big, "md5", false, coreutils("md5sum", big)},
        {"small, md5 at the end", small, "MD5", false, coreutils("md5sum", small)},
    };
    // One calculator, one stop flag and one pair of slots serve every step. Each step only clears
    // completions, lowers the flag and says whether to stop.
    CryptoCalculator calc;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    calc.setStoped(stop);
    bool stopAtFirst = false;
    std::vector<std::string> completions;
    // For the stopped step the flag is raised inside the first progress report, after the first
    // MiB.
    calc.entProcess.connect([&](int, int, int64_t) {
        if (stopAtFirst)
            stop->store(true);
    });
    calc.entComplete.connect([&](const std::string& d) { completions.push_back(d); });
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        completions.clear();
        stop->store(false);
        stopAtFirst = s.stopAtFirstReport;
        // calc returns true for a stopped run as well as for a finished one.
        EXPECT_TRUE(calc.calc(s.path, s.tp));
        if (s.expected.empty()) {
            EXPECT_EQ(calc.result(), CryptoCalculator::Result::Stopped);
            EXPECT_TRUE(completions.empty());
        } else {
            EXPECT_EQ(calc.result(), CryptoCalculator::Result::Complete);
            EXPECT_EQ(completions, std::vector<std::string>{s.expected});
            // The size the hash read: a folder's listing of hashed files shows it.
            EXPECT_EQ(calc.size(), static_cast<int64_t>(std::filesystem::file_size(s.path)));
        }
    }
}

TEST(CryptoCalculator, ProgressEveryMebibyteUpToExactly100)
{
    TempDir dir;
    struct Case { const char* name; int64_t size; std::vector<Report> first; Report last; size_t count; };
    // For 25 MiB there is one report per MiB, and each adds 100/25 = 4 percent. For 10 MiB + 1 the
    // first report gives 1048576 * 100 / 10485761 = 9.99, kept as 9. The tenth gives 99.99, kept
    // as 99. An eleventh report covers the last single byte at 100, so rangeSize is the bytes
    // since the previous report.
    const Case cases[] = {
        {"one byte", 1, {{100, 1, 1}}, {100, 1, 1}, 1},
        {"25 MiB: windows of 10, 10 and 5", 25 * MiB, {{4, MiB, MiB}, {8, MiB, 2 * MiB}}, {100, MiB, 25 * MiB}, 25},
        {"10 MiB and 1 byte", 10 * MiB + 1, {{9, MiB, MiB}}, {100, 1, 10 * MiB + 1}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HashRun run;
        run.go(dir.writePattern("p", c.size), "md5");
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.completions.size(), 1u);
        ASSERT_EQ(run.reports.size(), c.count);
        for (size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(run.reports[i].percent, c.first[i].percent);
            EXPECT_EQ(run.reports[i].rangeSize, c.first[i].rangeSize);
            EXPECT_EQ(run.reports[i].readed, c.first[i].readed);
        }
        EXPECT_EQ(run.reports.back().percent, c.last.percent);
        EXPECT_EQ(run.reports.back().rangeSize, c.last.rangeSize);
        EXPECT_EQ(run.reports.back().readed, c.last.readed);
        if (c.size == 25 * MiB) {
            for (size_t i = 0; i < run.reports.size(); ++i)
                EXPECT_EQ(run.reports[i].percent, static_cast<int>(4 * (i + 1)));
        }
        if (c.size == 10 * MiB + 1) {
            EXPECT_EQ(run.reports[9].percent, 99) << "truncated, not rounded";
        }
    }
}

TEST(CryptoCalculator, StopDuringTheWorkEndsWithoutCompletion)
{
    TempDir dir;
    const std::string path = dir.writePattern("s", 25 * MiB);
    for (const char* tp : {"md5", "sha1", "crc"}) {
        SCOPED_TRACE(tp);
        HashRun run;
        // 12 MiB falls in the second 10 MiB window. With the stop raised there, exactly 12 reports
        // arrive, so no later MiB is reported.
        run.go(path, tp, [&run](const Report& r) {
            if (r.readed == 12 * MiB)
                run.stop->store(true);  // in the second window
        });
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.result, CryptoCalculator::Result::Stopped);
        EXPECT_TRUE(run.completions.empty());
        EXPECT_EQ(run.reports.size(), 12u) << "nothing reported after the stop";
    }
}

// With the flag already set, calc still returns true and gives Stopped, but raises neither
// progress nor completion.
TEST(CryptoCalculator, StopAlreadySetHashesNothing)
{
    TempDir dir;
    HashRun run;
    run.stop->store(true);
    run.go(dir.writePattern("s", 3 * MiB), "md5");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.result, CryptoCalculator::Result::Stopped);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_TRUE(run.completions.empty());
}

TEST(CryptoCalculator, FilesThatCannotBeHashedFailQuietly)
{
    TempDir dir;
    struct Case { const char* name; std::string path; CryptoCalculator::Result result; int64_t size; };
    // An empty file gives Empty with size 0. A missing path and a folder both give Missing with
    // size -1. Each returns false and raises no signal.
    const Case cases[] = {
        {"empty file", dir.write("empty", ""), CryptoCalculator::Result::Empty, 0},
        {"missing file", dir.file("gone"), CryptoCalculator::Result::Missing, -1},
        {"a folder", dir.path(), CryptoCalculator::Result::Missing, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HashRun run;
        run.go(c.path, "md5");
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.size, c.size);
        EXPECT_TRUE(run.reports.empty());
        EXPECT_TRUE(run.completions.empty());
    }
}

TEST(CryptoCalculator, FileShortenedDuringTheRunFailsWithoutCompletion)
{
    TempDir dir;
    const std::string path = dir.writePattern("shrinks", 35 * MiB);
    HashRun run;
    // The 35 MiB file is cut to 20 MiB when the first MiB is reported. The first two 10 MiB
    // windows still lie wholly inside the file and produce 20 reports, and the third window's read
    // fails, which gives ReadFailed.
    run.go(path, "md5", [&path](const Report& r) {
        // Cut at a window boundary past the window that may be in flight, so no byte being
        // copied disappears; the window after it can then no longer be read.
        if (r.readed == MiB) {
            ASSERT_EQ(truncate(path.c_str(), 20 * MiB), 0);
        }
    });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.result, CryptoCalculator::Result::ReadFailed);
    EXPECT_TRUE(run.completions.empty());
    EXPECT_EQ(run.reports.size(), 20u);
}
