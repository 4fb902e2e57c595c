// A folder database as an agent killed in the middle of a write leaves it.
#pragma once
#include <string>

// A child process opens the database, changes every files row inside a transaction with a
// cache too small to hold the change (so changed pages reach the file), and is killed before
// it commits: the rollback journal beside the file is hot. True when the journal is there.
bool leaveHotJournal(const std::string& dbPath);
