// Text forms of byte counts, durations and ratios as the page shows them (1.50MB, 01:02:05, 33.33%).
#pragma once
#include <cstdint>
#include <string>

class UnitConvert {
public:
    virtual ~UnitConvert() = default;

    static const int64_t UnitKB = 1024LL;
    static const int64_t UnitMB = 1048576LL;
    static const int64_t UnitGB = 1073741824LL;
    static const int64_t UnitTB = 1099511627776LL;

    // Size in powers of 1024 with two decimals: 1536 -> "1.50KB", 0 -> "0byte".
    // A negative length (no caller passes one) also gives "0byte". Any thread.
    static std::string toUnit(int64_t len);
    // Same text, also assigned to ret.
    static std::string toUnit(int64_t len, std::string& ret);
    // Seconds as hh:mm:ss, hours widening past two digits, a leading "-" when negative.
    static std::string toTime(int64_t second);
    // molecular / denominator as a percentage: "0%", "100%" or e.g. "33.33%".
    static std::string toRational(double molecular, double denominator);
};
