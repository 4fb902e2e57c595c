// The connection to one folder database file.
#pragma once
#include <string>

struct sqlite3;

// Each user builds its own on the stack and closes it when done; the access objects hold a
// pointer to it, never ownership. Used by one thread at a time.
class DbCon {
public:
    DbCon() = default;
    // A safety net only: every path that opens a connection also closes it.
    ~DbCon();
    DbCon(const DbCon&) = delete;
    DbCon& operator=(const DbCon&) = delete;

    // Opens read-write (so a journal left by a killed writer is rolled back), creating the file
    // when missing unless create is false. A link at the path is refused: the database is ours
    // and lives where we put it. On failure db may still hold a handle carrying the error
    // message; statements on it fail cleanly.
    // oneThread: the connection never leaves the thread that opened it, so SQLite's own lock
    // around each of its calls is left out.
    bool open(const std::string& path, bool create = true, bool oneThread = false);
    // The flags every folder database connection is opened with, beside read/write/create.
    static int safeFlags();
    // Safe when nothing is open. Statements still prepared keep the handle alive until they go.
    void close();
    operator sqlite3*() const { return db; }

    // How long a statement waits for another connection's lock before it fails (0: not at all).
    void busyTimeout(int milliseconds);
    // Runs SQL text without results; false when it fails or nothing is open.
    bool exec(const char* sql);
    // SQLite's message for the last failure on this connection.
    std::string errmsg() const;

    sqlite3* db = nullptr;
};
