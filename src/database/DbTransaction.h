// A write transaction on a folder database connection, as a scope guard.
#pragma once

class DbCon;

class DbTransaction {
public:
    // Turns synchronous writes off for the connection (a batch is durable at its commit, not
    // row by row), then "begin;". Failures are left to the statements that follow.
    explicit DbTransaction(DbCon* con);
    // "rollback;" when left without commit: an exception, or a scan dropped half-way.
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // "commit;". A commit that meets another connection's lock is reported on std::cerr and
    // left open, so the connection's next commit takes these rows along instead of losing them.
    void commit();

private:
    DbCon* m_con;
    bool m_finished = false;
};
