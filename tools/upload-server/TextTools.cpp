/*
 * ASCII-only text helpers used by the request parsers. trim and toInt64 return views or results
 * without allocating. lower builds a new string. iequals compares letters case-blindly and bytes
 * outside A–Z exactly.
 */
#include "TextTools.h"

#include <charconv>

std::string_view TextTools::trim(std::string_view s)
{
    const char* ws = " \t\r\n";
    const std::size_t a = s.find_first_not_of(ws);
    // Input that is empty or all whitespace returns an empty view.
    if (a == std::string_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

bool TextTools::iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string TextTools::lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool TextTools::toInt64(std::string_view s, std::int64_t& out)
{
    s = trim(s);
    // One leading '+' is removed here because from_chars does not accept it; a '-' is left for
    // from_chars. " +42 " gives 42, while "++1" fails.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // Fails on overflow (result_out_of_range) or trailing characters; out stays unchanged whenever
    // false is returned.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    out = v;
    return true;
}
