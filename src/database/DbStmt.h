// One prepared statement of a folder database, finalized when it goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// Move-only owner. A statement that failed to prepare is null: stepping it yields no rows,
// binding it does nothing.
class DbStmt {
public:
    DbStmt() = default;
    DbStmt(sqlite3* db, const char* sql);

    // Replaces what is held; false (and null) when SQLite refuses the text.
    bool prepare(sqlite3* db, const char* sql);
    // Safe twice.
    void finalize() { m_stmt.reset(); }
    explicit operator bool() const { return static_cast<bool>(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt.get(); }

    void reset();
    // SQLite's result code; SQLITE_MISUSE when null.
    int step();
    bool stepRow();

    // Text is copied by SQLite with its exact byte length, so it may go before the step.
    void bindText(int index, const std::string& value);
    // Text SQLite reads where it lies, without a copy: it must stay unchanged until the step.
    void bindTextInPlace(int index, const char* data, size_t size);
    void bindTextInPlace(int index, const std::string& value) { bindTextInPlace(index, value.data(), value.size()); }
    void bindInt64(int index, int64_t value);
    void bindInt32(int index, int32_t value);

    // A NULL column reads as "" or 0.
    std::string columnText(int col) const;
    int64_t columnInt64(int col) const;
    int32_t columnInt32(int col) const;
    bool columnIsNull(int col) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};
