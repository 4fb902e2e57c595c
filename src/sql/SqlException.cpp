#include "sql/SqlException.h"

#include <sqlite3.h>

namespace sql {

SqlException::SqlException(const std::string& msg, int code, sqlite3* db)
    // Without a connection the code's own text is the best message there is.
    : err(msg + " " + std::to_string(code) + " " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)))
{
}

}  // namespace sql
