// The program's command-line arguments.
#pragma once
#include <string>
#include <vector>

class CommandLine {
public:
    static constexpr int defaultPort = 9100;

    // "port=<digits>" searched anywhere in the first argument only; a value outside
    // 1..65535 keeps the default.
    static int port(int argc, char** argv);
    // Extra allowed page origins from "origins=a,b" in any argument; "*" allows all.
    static std::vector<std::string> origins(int argc, char** argv);
    // True when any argument equals the flag exactly.
    static bool hasFlag(int argc, char** argv, const std::string& flag);
};
