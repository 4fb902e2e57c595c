// The folders table of a folder database: one row per sub-folder the scan found.
#pragma once
#include <functional>
#include <list>
#include <memory>

class DbCon;
class DbStmt;
class FileData;

class FdDir {
public:
    explicit FdDir(DbCon* con);

    // One batch; failures leave the table as it was (reported on std::cerr).
    void add(const std::list<std::shared_ptr<FileData>>& folders);
    // Appends a new record per row. Nothing when the table is missing.
    void read(std::list<std::shared_ptr<FileData>>& out);
    // Row by row, one record at a time, for folders too large to hold as a list. False when the
    // statement does not prepare or a step fails.
    bool each(const std::function<void(FileData&)>& fn);

    DbCon* m_con;

private:
    static void toRecord(const DbStmt& st, FileData& d);
};
