// Size, duration and percentage texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "utils/UnitConvert.h"

// Unit steps come at each multiple of 1024, and a value just under a step stays in the lower unit
// even when two decimals round it up, as 1048575 gives 1024.00KB.
TEST(UnitConvert, ToUnit)
{
    struct Case {
        int64_t len;
        const char* want;
    };
    // Zero alone drops the decimals and the plural; negative values, down to the int64 minimum,
    // print like zero.
    const Case cases[] = {
        {0, "0byte"},
        {1, "1.00bytes"},
        {1023, "1023.00bytes"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1572864, "1.50MB"},
        {10LL * 1024 * 1024 * 1024, "10.00GB"},
        {UnitConvert::UnitTB, "1.00TB"},
        {UnitConvert::UnitTB * 1024, "1.00PB"},
        {UnitConvert::UnitTB * 1024 * 1024, "1.00EB"},
        {std::numeric_limits<int64_t>::max(), "8.00EB"},
        {-1, "0byte"},
        {std::numeric_limits<int64_t>::min(), "0byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(UnitConvert::toUnit(c.len), c.want);
        // Seeded with text so the check proves the overload replaces the output rather than
        // appending to it.
        std::string out = "stale";
        EXPECT_EQ(UnitConvert::toUnit(c.len, out), c.want);
        EXPECT_EQ(out, c.want);
    }
}

TEST(UnitConvert, ToTime)
{
    struct Case {
        int64_t sec;
        const char* want;
    };
    // Hours are not wrapped at 24, and a negative count keeps its sign ahead of the magnitude, as
    // -3725 gives -01:02:05.
    const Case cases[] = {
        {0, "00:00:00"},     {1, "00:00:01"},     {59, "00:00:59"},       {60, "00:01:00"},
        {125, "00:02:05"},   {3725, "01:02:05"},  {86399, "23:59:59"},    {360000, "100:00:00"},
        {-5, "-00:00:05"},   {-3725, "-01:02:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec);
        EXPECT_EQ(UnitConvert::toTime(c.sec), c.want);
    }
    // The int64 minimum has no positive counterpart, so only a non-empty result is required.
    EXPECT_FALSE(UnitConvert::toTime(std::numeric_limits<int64_t>::min()).empty());
}

TEST(UnitConvert, ToRational)
{
    struct Case {
        double m;
        double d;
        const char* want;
    };
    // Zero on either side gives 0%, an exact match gives 100% without decimals, and near ratios
    // round to two decimals, so 999999/1000000 shows 100.00%; ratios over one are not clipped.
    const Case cases[] = {
        {0, 5, "0%"},          {5, 0, "0%"},         {0, 0, "0%"},         {7, 7, "100%"},
        {1, 3, "33.33%"},      {2, 3, "66.67%"},     {1, 2, "50.00%"},     {999999, 1000000, "100.00%"},
        {1, 1000000, "0.00%"}, {3, 2, "150.00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.d));
        EXPECT_EQ(UnitConvert::toRational(c.m, c.d), c.want);
    }
}
