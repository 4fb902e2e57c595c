// Reads the files rows of a folder database: all of them one at a time, or the unfinished ones
// in pages of ten by id.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>

#include "database/DbStmt.h"

class DbCon;
class FileData;

// One at a time (next, close) holds a statement open on m_con; paging (nextRecordset) keeps
// its statements prepared on con from page to page, used and reset under *m_mt only, so the
// upload phase's threads never share an open one.
class FdFileReader {
public:
    // Paged use: the owner sets con, max_id (-1) and m_mt before the first page.
    FdFileReader();
    // One-at-a-time use: prepares the statement on con.
    explicit FdFileReader(DbCon* con);
    ~FdFileReader() = default;  // finalizes what is still prepared
    FdFileReader(const FdFileReader&) = delete;
    FdFileReader& operator=(const FdFileReader&) = delete;

    // Every row, complete files included, without fields; null at the end or when the
    // statement did not prepare.
    std::shared_ptr<FileData> next();
    // Safe twice.
    void close();
    // Appends the next (at most ten) rows with complete<>1 and id > max_id, in id order, and
    // moves max_id to the last. Holds *m_mt, when set, for the whole call.
    void nextRecordset(std::list<std::shared_ptr<FileData>>& out);
    // Finalizes the paging statements (under *m_mt, when set): before con is closed.
    void closePages();

    // The folder every row's file must lie in; rows are not checked while it is empty.
    void setRoot(const std::string& folder);
    // The first row's path that lies outside the folder; reading stopped there. Empty if none.
    const std::string& outside() const { return m_outside; }
    // True when path, with "." and ".." resolved as written (links are not resolved: the scan
    // followed them where they stand), lies inside folder.
    static bool inside(const std::string& folder, const std::string& path);

    DbCon* m_con = nullptr;
    DbStmt m_stmt;
    bool m_end = false;
    DbCon* con = nullptr;
    int32_t max_id = -1;
    std::mutex* m_mt = nullptr;

private:
    // False (and reading ends) for a row outside the folder.
    bool accept(const FileData& f);

    // inside() with the folder already normalised: setRoot does that once for every row.
    static bool insideNormal(const boost::filesystem::path& root, const std::string& path);

    // The folder itself when it is written plainly (no ".", ".." or empty element, no trailing
    // "/"), so paths below it may be compared as text; empty otherwise.
    static std::string plainRoot(const std::string& folder);
    // True for a path that is rootPlain, "/", and names below it with no ".", ".." or empty
    // element: inside without normalising anything. False says nothing.
    static bool plainlyInside(const std::string& rootPlain, const std::string& path);

    std::string m_root;
    boost::filesystem::path m_rootNormal;
    std::string m_rootPlain;  // plainRoot(m_root)
    std::string m_outside;
    DbStmt m_page;    // the unfinished rows after max_id
    DbStmt m_stamps;  // a row's stamps
    // Columns id..md5 in the order of both statements; fields (column 11) only when asked.
    static std::shared_ptr<FileData> toRecord(const DbStmt& st, bool withFields);
};
