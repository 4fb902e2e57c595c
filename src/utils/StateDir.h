// The per-user state folder: progress files, folder databases and the log file.
// $XDG_STATE_HOME/upload-agent, or ~/.local/state/upload-agent. The state of a file or folder
// lives at that file's or folder's own folder, mirrored below it, so names from different
// folders never collide and a person can find them.
#pragma once
#include <string>

class StateDir {
public:
    // $XDG_STATE_HOME/upload-agent, or ~/.local/state/upload-agent when the variable is unset
    // or not absolute. Does not create it.
    static std::string path();
    // path(), created (with its parents) with mode 0700 if missing; empty if it cannot be.
    static std::string ensure();

    // A page's path written one way: doubled "/", "/./", a leading "./" and a trailing "/" are
    // dropped ("/" stays "/"). ".." is kept: only the file system knows where it leads.
    static std::string normalPath(const std::string& path);
    // Where the state named name of the thing at path lives: path(), the absolute folder that
    // holds the thing, then name. ".." cannot climb out of the state folder.
    static std::string placeFor(const std::string& path, const std::string& name);
    // Creates the folders above a state file (mode 0700; the state folder's parents too).
    // False with the reason in error.
    static bool prepare(const std::string& statePath, std::string& error);
    // Moves a state file left at its old place (beside the user's file or folder) to its place
    // in the state folder, with an SQLite journal beside it, and makes it 0600. Nothing is left
    // at the old place: when the state folder already holds a copy (written by a later run)
    // the old one is removed. Only regular files are taken; false (with the reason) when the
    // move failed.
    static bool adopt(const std::string& oldPath, const std::string& statePath, std::string& error);
};
