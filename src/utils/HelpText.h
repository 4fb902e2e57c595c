// The answers to --help and --version, given before anything else starts.
#pragma once
#include <optional>
#include <string>

// Pure text, no side effects: main prints it and exits without creating the application,
// the server or the single-instance guard. Any thread.
class HelpText {
public:
    // The text to print when any argument is -h, --help or --version (help wins when both
    // are given); nothing otherwise, and the agent starts as usual.
    static std::optional<std::string> forArguments(int argc, char** argv);
    static std::string usage();
    // "upload-agent X.Y.Z" and a newline.
    static std::string version();
};
