#include "utils/UnitConvert.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const kUnitNames[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

// "%-5.2f" pads on the right; the page wants the bare number.
std::string fixed2(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-5.2f", v);
    std::string s(buf);
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string UnitConvert::toUnit(int64_t len)
{
    if (len <= 0)
        return "0byte";
    // Whole bytes: what the formatting below gives (the number, two zero decimals), without it.
    if (len < 1024)
        return std::to_string(len) + ".00" + kUnitNames[0];

    const double dlen = static_cast<double>(len);
    int i = static_cast<int>(std::floor(std::log(dlen) / 6.931471805599453));
    if (i < 1)
        i = 0;
    // The logarithm can land a hair under an exact power of 1024; keep 1 MiB as "1.00MB", not "1024.00KB".
    while (i < 8 && std::pow(1024.0, i + 1) <= dlen)
        ++i;
    while (i > 0 && std::pow(1024.0, i) > dlen)
        --i;

    return fixed2(dlen / std::pow(1024.0, i)) + kUnitNames[i];
}

std::string UnitConvert::toUnit(int64_t len, std::string& ret)
{
    ret = toUnit(len);
    return ret;
}

std::string UnitConvert::toTime(int64_t second)
{
    // Work in unsigned so that the most negative count cannot overflow on negation.
    const bool negative = second < 0;
    const uint64_t total = negative ? 0 - static_cast<uint64_t>(second) : static_cast<uint64_t>(second);
    const unsigned long long h = total / 3600;
    const unsigned m = static_cast<unsigned>((total / 60) % 60);
    const unsigned s = static_cast<unsigned>(total % 60);

    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02llu:%02u:%02u", negative ? "-" : "", h, m, s);
    return buf;
}

std::string UnitConvert::toRational(double molecular, double denominator)
{
    if (molecular == 0 || denominator == 0)
        return "0%";
    if (molecular == denominator)
        return "100%";
    return fixed2(molecular / denominator * 100.0) + "%";
}
