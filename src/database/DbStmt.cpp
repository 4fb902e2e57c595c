/*
 * Owns one sqlite3_stmt through a unique_ptr whose deleter finalizes it. Every member checks for a
 * null handle first, so a statement that never prepared binds nothing, steps to SQLITE_MISUSE and
 * reads every column as "" or 0.
 */
#include "database/DbStmt.h"

#include <sqlite3.h>

void DbStmt::Finalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

DbStmt::DbStmt(sqlite3* db, const char* sql) { prepare(db, sql); }

bool DbStmt::prepare(sqlite3* db, const char* sql)
{
    m_stmt.reset();
    if (!db)
        return false;
    sqlite3_stmt* raw = nullptr;
    // The length -1 makes SQLite read sql up to its terminating NUL, and with a null tail pointer
    // any text after the first statement is ignored.
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    m_stmt.reset(raw);  // owned even when rc reports a failure
    if (rc != SQLITE_OK)
        m_stmt.reset();
    return static_cast<bool>(m_stmt);
}

void DbStmt::reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt.get());
}

int DbStmt::step() { return m_stmt ? sqlite3_step(m_stmt.get()) : SQLITE_MISUSE; }

// A null statement steps to SQLITE_MISUSE, so a loop such as while (st.stepRow()) ends at once
// instead of failing.
bool DbStmt::stepRow() { return step() == SQLITE_ROW; }

void DbStmt::bindText(int index, const std::string& value)
{
    if (m_stmt)
        sqlite3_bind_text(m_stmt.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void DbStmt::bindTextInPlace(int index, const char* data, size_t size)
{
    if (m_stmt)
        sqlite3_bind_text(m_stmt.get(), index, data, static_cast<int>(size), SQLITE_STATIC);
}

void DbStmt::bindInt64(int index, int64_t value)
{
    if (m_stmt)
        sqlite3_bind_int64(m_stmt.get(), index, value);
}

void DbStmt::bindInt32(int index, int32_t value)
{
    if (m_stmt)
        sqlite3_bind_int(m_stmt.get(), index, value);
}

std::string DbStmt::columnText(int col) const
{
    if (!m_stmt)
        return std::string();
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), col);
    if (!text)
        return std::string();
    // Asked after the text so the length is that of the UTF-8 form just made.
    const int len = sqlite3_column_bytes(m_stmt.get(), col);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

int64_t DbStmt::columnInt64(int col) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt.get(), col) : 0;
}

int32_t DbStmt::columnInt32(int col) const { return m_stmt ? sqlite3_column_int(m_stmt.get(), col) : 0; }

// A null statement reports every column as NULL, so callers that test this before reading keep
// their defaults.
bool DbStmt::columnIsNull(int col) const
{
    return !m_stmt || sqlite3_column_type(m_stmt.get(), col) == SQLITE_NULL;
}
