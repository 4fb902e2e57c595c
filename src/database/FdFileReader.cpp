#include "database/FdFileReader.h"

#include <iterator>

#include <boost/filesystem/path.hpp>

#include "database/DbCon.h"
#include "model/FileData.h"

FdFileReader::FdFileReader() = default;

FdFileReader::FdFileReader(DbCon* con) : m_con(con)
{
    if (m_con)
        m_stmt.prepare(m_con->db,
                       "select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5 from files "
                       "where id not in(select id from filesComplete)");
}

namespace {

// No element of text (split at "/") is empty, "." or "..".
bool plainElements(const char* text, size_t size)
{
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '/')
            continue;
        const size_t len = i - start;
        if (len == 0 || (text[start] == '.' && (len == 1 || (len == 2 && text[start + 1] == '.'))))
            return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

void FdFileReader::setRoot(const std::string& folder)
{
    m_root = folder;
    m_rootNormal = boost::filesystem::path(folder).lexically_normal();
    m_rootPlain = plainRoot(folder);
}

std::string FdFileReader::plainRoot(const std::string& folder)
{
    const size_t lead = !folder.empty() && folder[0] == '/' ? 1 : 0;
    return folder.size() > lead && plainElements(folder.data() + lead, folder.size() - lead) ? folder : std::string();
}

bool FdFileReader::plainlyInside(const std::string& rootPlain, const std::string& path)
{
    const size_t n = rootPlain.size();
    return n > 0 && path.size() > n + 1 && path[n] == '/' && path.compare(0, n, rootPlain) == 0 &&
           plainElements(path.data() + n + 1, path.size() - n - 1);
}

bool FdFileReader::inside(const std::string& folder, const std::string& path)
{
    return plainlyInside(plainRoot(folder), path) ||
           insideNormal(boost::filesystem::path(folder).lexically_normal(), path);
}

bool FdFileReader::insideNormal(const boost::filesystem::path& root, const std::string& path)
{
    const boost::filesystem::path file = boost::filesystem::path(path).lexically_normal();
    if (root.empty() || file.is_absolute() != root.is_absolute())
        return false;
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        // A trailing "/" of the folder ends as "." once normalised.
        if (*r == "." && std::next(r) == root.end())
            break;
        if (f == file.end() || *r != *f)
            return false;
    }
    // Something below the folder, not the folder itself, and nothing that climbs back out.
    if (f == file.end())
        return false;
    for (; f != file.end(); ++f)
        if (*f == "..")
            return false;
    return true;
}

bool FdFileReader::accept(const FileData& f)
{
    // Rows written by the scan are plain paths below the folder: most need no normalising.
    if (m_root.empty() || plainlyInside(m_rootPlain, f.m_pathLoc) || insideNormal(m_rootNormal, f.m_pathLoc))
        return true;
    m_outside = f.m_pathLoc;
    m_end = true;
    return false;
}

std::shared_ptr<FileData> FdFileReader::next()
{
    if (m_end)
        return nullptr;
    if (!m_stmt.stepRow()) {
        m_end = true;
        return nullptr;
    }
    auto f = toRecord(m_stmt, false);
    return accept(*f) ? f : nullptr;
}

void FdFileReader::close() { m_stmt.finalize(); }

void FdFileReader::nextRecordset(std::list<std::shared_ptr<FileData>>& out)
{
    std::unique_lock<std::mutex> lock;
    if (m_mt)
        lock = std::unique_lock<std::mutex>(*m_mt);
    if (!con || !m_outside.empty())
        return;
    // Prepared on the first page and kept: parsing the statement took as long as running it.
    if (!m_page)
        m_page = DbStmt(*con,
                        "select \t\t\t\t id\t\t\t\t,pid\t\t\t\t,pidRoot\t\t\t\t,nameLoc\t\t\t\t,pathLoc\t\t\t\t,pathSvr\t\t\t\t"
                        ",pathRel\t\t\t\t,f_id\t\t\t\t,lenLoc\t\t\t\t,lenSvr\t\t\t\t,md5\t\t\t\t,fields\t\t\t\t from files "
                        "where complete<>1 and id>? limit 0,10");
    // Both statements are reset on every way out, so no read stays open between pages.
    struct ResetAfter {
        DbStmt& st;
        ~ResetAfter() { st.reset(); }
    } resetPage{m_page};
    m_page.bindInt32(1, max_id);
    const ResetAfter resetStamps{m_stamps};
    bool stampsTried = false, stampsReady = false;
    std::list<std::shared_ptr<FileData>> page;
    while (m_page.stepRow()) {
        auto f = toRecord(m_page, true);
        if (!accept(*f))
            return;
        max_id = f->m_sqlID;
        // The state each file had when the blocks its lenSvr counts were read; a database
        // without the table (or a row without a stamp) leaves them unknown. Read while the
        // page's statement is still open, so the page and its stamps are one read of the
        // database rather than one per statement.
        if (!stampsTried) {
            stampsTried = true;
            stampsReady = m_stamps || m_stamps.prepare(con->db, "select lenFile,timeFile from fileStamps where id=?");
        }
        if (stampsReady) {
            m_stamps.reset();
            m_stamps.bindInt32(1, f->m_sqlID);
            if (m_stamps.stepRow() && !m_stamps.columnIsNull(0) && !m_stamps.columnIsNull(1)) {
                f->m_lenStamp = m_stamps.columnInt64(0);
                f->m_timeStamp = m_stamps.columnInt64(1);
            }
        }
        page.push_back(std::move(f));
    }
    out.splice(out.end(), page);
}

void FdFileReader::closePages()
{
    std::unique_lock<std::mutex> lock;
    if (m_mt)
        lock = std::unique_lock<std::mutex>(*m_mt);
    m_page.finalize();
    m_stamps.finalize();
}

std::shared_ptr<FileData> FdFileReader::toRecord(const DbStmt& st, bool withFields)
{
    auto f = std::make_shared<FileData>(st.columnText(7));
    f->m_sqlID = st.columnInt32(0);
    f->m_pid = st.columnText(1);
    f->m_pidRoot = st.columnText(2);
    f->m_nameLoc = st.columnText(3);
    f->m_pathLoc = st.columnText(4);
    f->m_pathSvr = st.columnText(5);
    f->m_pathRel = st.columnText(6);
    f->m_lenLoc = st.columnInt64(8);
    f->m_lenSvr.store(st.columnInt64(9));
    f->m_md5 = st.columnText(10);
    if (withFields && !st.columnIsNull(11))
        f->setFields(st.columnText(11));
    return f;
}
