// The per-user state folder: progress files, folder databases and the log file.
#pragma once
#include <string>

class StateDir {
public:
    // $XDG_STATE_HOME/upload-agent, or ~/.local/state/upload-agent when the variable is unset
    // or not absolute. Does not create it.
    static std::string path();
    // path(), created (with its parents) with mode 0700 if missing; empty if it cannot be.
    static std::string ensure();
};
