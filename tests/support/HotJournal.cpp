/*
 * Forks a child that opens the database, leaves a large uncommitted change and then dies by
 * SIGKILL; the parent waits for it and checks both how it ended and whether the journal file
 * beside the database is non-empty.
 */
#include "HotJournal.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <sqlite3.h>

bool leaveHotJournal(const std::string& dbPath)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // The child leaves only through _exit or the signal, so it never runs the parent's exit
    // handlers or static destructors.
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(2);
        sqlite3_exec(db, "PRAGMA cache_size=1", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 20; ++i)
            sqlite3_exec(db, "update files set fields=hex(randomblob(3000)),lenSvr=lenSvr+1", nullptr, nullptr, nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    boost::system::error_code ec;
    // WIFSIGNALED tells the kill apart from _exit(2) after a failed open and _exit(3); a missing
    // journal sets ec, which also gives false.
    return WIFSIGNALED(status) && boost::filesystem::file_size(dbPath + "-journal", ec) > 0 && !ec;
}
