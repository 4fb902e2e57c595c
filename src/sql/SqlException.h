// The error a folder database writer throws when SQLite refuses a row.
#pragma once
#include <string>

struct sqlite3;

namespace sql {

// A plain value type (no base class), thrown and caught by value.
class SqlException {
public:
    // err = msg, the result code and the connection's current SQLite message, blank-separated.
    SqlException(const std::string& msg, int code, sqlite3* db);

    const std::string& what() const { return err; }

    std::string err;
};

}  // namespace sql
