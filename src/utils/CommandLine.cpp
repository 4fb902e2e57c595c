/*
 * Reads the port, extra page origins and exact flags straight from argv, keeping no state, so each
 * call scans the arguments anew. Scanning starts at index 1, past the program name, and null
 * entries never match.
 */
#include "utils/CommandLine.h"

#include <regex>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

int CommandLine::port(int argc, char** argv)
{
    if (argc < 2 || !argv[1])
        return defaultPort;
    // This is a search, not a full match, so "xport=123y" also yields 123. The pattern is compiled
    // once.
    static const std::regex pattern("port=(\\d+)", std::regex::ECMAScript);
    std::smatch match;
    const std::string arg = argv[1];
    if (!std::regex_search(arg, match, pattern))
        return defaultPort;
    const std::string digits = match[1].str();
    // Too many digits for any port; avoids an out-of-range conversion.
    if (digits.size() > 5)
        return defaultPort;
    const int value = std::stoi(digits);
    // Both 0 and 70000 fall back to 9100.
    return value >= 1 && value <= 65535 ? value : defaultPort;
}

std::vector<std::string> CommandLine::origins(int argc, char** argv)
{
    static const std::string prefix = "origins=";
    std::vector<std::string> result;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::vector<std::string> pieces;
        const std::string list = arg.substr(prefix.size());
        // "origins=a, ,b," splits into "a", " ", "b" and ""; trimming and dropping empty pieces
        // leaves a and b. Repeated arguments add up, and duplicates are kept.
        boost::algorithm::split(pieces, list, boost::algorithm::is_any_of(","));
        for (std::string& p : pieces) {
            boost::algorithm::trim(p);
            if (!p.empty())
                result.push_back(p);
        }
    }
    return result;
}

bool CommandLine::hasFlag(int argc, char** argv, const std::string& flag)
{
    // Only a whole-argument match counts, so "--help=x" is not `--help`.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && flag == argv[i])
            return true;
    return false;
}
