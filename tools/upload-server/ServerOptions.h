// Command-line settings of the upload server.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ServerOptions {
    int port = 0;  // 0 picks a free port
    std::string store = "upload-store";
    std::optional<std::string> key;  // session key text; unset means no token check
    std::string reportPath;          // empty: no report file
    std::vector<std::string> faults; // "mode[:count[:blockIndex]]", delay also "[:ms]"
    int threads = 0;                 // 0: one per core, at least two
    std::uint64_t maxBody = (256ull << 20);
    bool quiet = false;
    bool discard = false;  // check blocks but do not write them (benchmarks of the sender)
    bool help = false;

    // Throws std::invalid_argument with a readable message on a bad command line.
    static ServerOptions parse(int argc, char** argv);
    static std::string usage();
};
