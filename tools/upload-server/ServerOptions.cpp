/*
 * Turns the command line into a ServerOptions and gives the usage text. parse walks the arguments
 * once, left to right, and each option that takes a value consumes the next argument as it.
 * Numeric values go through toNumber, which accepts only a whole decimal number within the
 * option's range. Because each option overwrites its field, the last of repeated options wins;
 * only --fault collects every value. Every problem becomes a std::invalid_argument, whose message
 * main prints with the usage text.
 */
#include "ServerOptions.h"

#include <stdexcept>

#include "HexText.h"

namespace {

// Parses text as base-10 and checks it lies in [lo, hi]. Any stoll failure (no digits, or out of
// long long range) is turned into used = 0, so it ends in the same message as a bad range.
long long toNumber(const std::string& name, const std::string& text, long long lo, long long hi)
{
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // used != text.size() rejects trailing characters: "8080x" parses 8080 with used 4 against
    // size 5, and throws.
    if (used == 0 || used != text.size() || v < lo || v > hi)
        throw std::invalid_argument(name + " needs a number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not '" + text + "'");
    return v;
}

}  // namespace

ServerOptions ServerOptions::parse(int argc, char** argv)
{
    ServerOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the option's value and advances i past it, so the loop does not take the value for
        // an option. A value-taking option given last on the line throws instead.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port")
            o.port = static_cast<int>(toNumber(a, value(), 0, 65535));
        else if (a == "--store")
            o.store = value();
        else if (a == "--key")
            o.key = value();
        else if (a == "--key-hex") {
            // --key-hex and --key both set o.key, so whichever comes later on the line is the one
            // kept.
            std::string bytes;
            const std::string hex = value();
            if (!HexText::decode(hex, bytes))
                throw std::invalid_argument("--key-hex needs an even number of hexadecimal digits");
            o.key = bytes;
        } else if (a == "--report")
            o.reportPath = value();
        else if (a == "--fault")
            o.faults.push_back(value());
        else if (a == "--threads")
            o.threads = static_cast<int>(toNumber(a, value(), 0, 64));
        else if (a == "--max-body")
            o.maxBody = static_cast<std::uint64_t>(toNumber(a, value(), 1024, 4ll << 30));
        else if (a == "--discard")
            o.discard = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else
            throw std::invalid_argument("unknown option '" + a + "'");
    }
    // store starts as "upload-store", so this fires only when an empty folder is passed
    // explicitly, as in --store "".
    if (o.store.empty())
        throw std::invalid_argument("--store needs a folder");
    return o;
}

std::string ServerOptions::usage()
{
    return "usage: upload-server [options]\n"
           "  --port N          listen on 127.0.0.1:N (0, the default, picks a free port)\n"
           "  --store DIR       folder for the received files, one <id>.bin per file (default upload-store)\n"
           "  --key TEXT        session key text: checks tokens (and decrypts; without it the empty key)\n"
           "  --key-hex HEX     the same, given as hexadecimal bytes\n"
           "  --report FILE     append one JSON line per block request\n"
           "  --fault RULE      fault for the next requests: mode[:count[:blockIndex]], repeatable;\n"
           "                    modes: status500 notJson wrongOffset drop reset stall fields delay close\n"
           "                    inOrder;\n"
           "                    delay:count:blockIndex:ms holds answers back (default 100 ms);\n"
           "                    close answers, then ends the connection even when the client keeps it;\n"
           "                    inOrder refuses a block that would leave a gap before it in its file;\n"
           "                    count 0: every matching request; empty blockIndex: every block\n"
           "  --threads N       I/O threads (default: one per core, at least 2)\n"
           "  --max-body N      largest request body in bytes (default 256 MiB)\n"
           "  --discard         check blocks but do not store them\n"
           "  --quiet           print only the listening line\n";
}
