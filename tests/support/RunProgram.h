// Runs a command-line program to its end and keeps what it printed, for tests of tools and options.
#pragma once
#include <string>
#include <vector>

struct ProgramOutput {
    int status = -1;  // exit status, 128 + signal, or -1 when it overran its deadline (then killed)
    std::string out;
    std::string err;
};

// program: a full path, or a bare name looked up in PATH (status 127 when not found).
// env: extra "NAME=value" entries. No shell is involved: arguments reach the program as given.
ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int timeoutMs = 60000);
// The full path of a program found in PATH; "" when there is none.
std::string findInPath(const std::string& name);
