// Allowed page origins kept in files: the administrator's and the user's, read at start.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

// Adds to the origins of the command line so that a site can be allowed once for every
// start (menu, autostart) instead of on each command line. Immutable after construction;
// reads the environment in the constructor only, so any thread may use it afterwards.
class OriginFiles {
public:
    static constexpr const char* systemFile = "/etc/upload-agent/origins";

    // systemPath is fixed in the program and only tests pass another one; the user's file
    // follows XDG_CONFIG_HOME (when absolute) or HOME.
    explicit OriginFiles(std::string systemPath = systemFile);

    // The administrator's file first, then the user's (absent when no home is known).
    const std::vector<std::string>& paths() const { return m_paths; }
    // Every origin of the files that exist, in that order; a missing file adds nothing.
    std::vector<std::string> read() const;
    // Where a refused origin can be added, for the refusal's log line.
    std::string whereToAdd() const;

    // One origin a line; "#" starts a comment; blank lines and surrounding spaces are ignored.
    static std::vector<std::string> parse(std::istream& in);
    // $XDG_CONFIG_HOME/upload-agent/origins or $HOME/.config/upload-agent/origins; "" if neither.
    static std::string userFile();

private:
    std::vector<std::string> m_paths;
};
