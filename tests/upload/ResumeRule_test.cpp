// The one rule that decides where an upload resumes, for single files and folder children.
#include <gtest/gtest.h>

#include <cstdint>

#include "component/ResumeRule.h"

TEST(ResumeRule, DecidesTheFirstBlockTheCountAndWhetherToStartOver)
{
    constexpr int64_t B = 1000;
    constexpr int64_t T = 1700000000123456789;  // a modification time in ns
    struct Row {
        const char* name;
        ResumeFacts facts;  // lenNow, timeNow, lenStamp, timeStamp, lenRecord, lenSvr, blockSize, unstampedCounts
        // The expected plan. For example, in "inside a block: its start", lenSvr 1500 with
        // 1000-byte blocks gives first 1 and lenSvr 1000: the saved length is cut back to the
        // start of its block. Count 3 is 2500 bytes rounded up to whole blocks, and an empty file
        // still counts one block.
        int64_t first, count, lenSvr;
        bool startOver, complete;
    } const rows[] = {
        {"nothing stored", {2500, T, -1, -1, 2500, 0, B, false}, 0, 3, 0, false, false},
        {"stamp matches: resume", {2500, T, 2500, T, 2500, 2000, B, false}, 2, 3, 2000, false, false},
        {"inside a block: its start", {2500, T, 2500, T, 2500, 1500, B, false}, 1, 3, 1000, false, false},
        {"same size, other time", {2500, T, 2500, T - 1, 2500, 2000, B, false}, 0, 3, 0, true, false},
        {"grown since", {3100, T + 9, 2500, T, 2500, 2000, B, false}, 0, 4, 0, true, false},
        {"cut since", {1200, T + 9, 2500, T, 2500, 2000, B, false}, 0, 2, 0, true, false},
        {"saved at full length, unchanged", {2500, T, 2500, T, 2500, 2500, B, false}, 3, 3, 2500, false, true},
        {"saved at full length, changed", {2500, T + 1, 2500, T, 2500, 2500, B, false}, 0, 3, 0, true, false},
        {"past the end", {2500, T, 2500, T, 2500, 9000, B, false}, 0, 3, 0, true, false},
        {"child without a stamp", {2500, T, -1, -1, 2500, 2000, B, false}, 0, 3, 0, true, false},
        {"page's claim, same length", {2500, T, -1, -1, 2500, 2000, B, true}, 2, 3, 2000, false, false},
        {"page's claim, other length", {2600, T, -1, -1, 2500, 2000, B, true}, 0, 3, 0, true, false},
        {"page's claim of every byte", {2500, T, -1, -1, 2500, 2500, B, true}, 0, 3, 0, true, false},
        {"empty file: one empty block", {0, T, 0, T, 0, 0, B, false}, 0, 1, 0, false, false},
        {"exact blocks", {3000, T, 3000, T, 3000, 1000, B, false}, 1, 3, 1000, false, false},
        {"negative claim", {2500, T, 2500, T, 2500, -5, B, true}, 0, 3, 0, false, false},
    };
    // SCOPED_TRACE tags any failure with the row's name, so each failing row can be told apart in
    // one loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ResumePlan p = ResumeRule::plan(row.facts);
        EXPECT_EQ(p.first, row.first);
        EXPECT_EQ(p.count, row.count);
        EXPECT_EQ(p.lenSvr, row.lenSvr);
        EXPECT_EQ(p.startOver, row.startOver);
        EXPECT_EQ(p.complete, row.complete);
        // No row here has enough blocks to reach the block-count limit, so none may report
        // tooMany.
        EXPECT_FALSE(p.tooMany);
    }
}

TEST(ResumeRule, MoreBlocksThanTheProtocolNumbersAreRefused)
{
    ResumeFacts f;
    // 2^40 bytes in 16-byte blocks is 2^36 blocks, which is refused. In 1 MiB blocks it is 2^20
    // blocks, which is accepted. So the limit falls somewhere between those two counts.
    f.lenNow = int64_t{1} << 40;
    f.lenRecord = f.lenNow;
    f.blockSize = 16;
    EXPECT_TRUE(ResumeRule::plan(f).tooMany);
    f.blockSize = 1048576;
    EXPECT_FALSE(ResumeRule::plan(f).tooMany);
}
