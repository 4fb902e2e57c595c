#include "database/DbFolder.h"

#include <algorithm>
#include <QCoreApplication>
#include <map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <boost/filesystem/operations.hpp>
#include <sqlite3.h>

#include "component/JsonTool.h"
#include "database/DbBatch.h"
#include "database/DbCon.h"
#include "database/DbDamaged.h"
#include "database/DbMaker.h"
#include "database/DbStmt.h"
#include "database/DbTransaction.h"
#include "model/FolderData.h"
#include "utils/AgentLog.h"

namespace {

// Opening would create a missing file, and a folder that was never scanned has none.
bool exists(const std::string& path)
{
    boost::system::error_code ec;
    return !path.empty() && boost::filesystem::exists(path, ec);
}

}  // namespace

void DbFolder::read(FolderData& fd)
{
    if (!exists(fd.m_pathCfg))
        return;
    // Read-write even to read: only a writer can roll back the journal of an agent killed while
    // it wrote, and a read-only connection would fail on it for good.
    SQLite::Database db(fd.m_pathCfg, SQLite::OPEN_READWRITE | DbCon::safeFlags());

    SQLite::Statement root(db, "select lenLoc,fileCount,folderCount,blockSize from root");
    // Every scan ends by writing the root row: without it the totals below would make an
    // empty folder of a damaged one, and the upload would be reported complete.
    if (!root.executeStep())
        throw DbDamaged("the folder's database has no root row: " + fd.m_pathCfg);
    fd.m_lenLoc = root.getColumn(0).getInt64();
    fd.m_fileCount = root.getColumn(1).getInt();
    fd.m_folderCount = root.getColumn(2).getInt();
    fd.m_blockSize = root.getColumn(3).getInt();

    // The uploaded total and the completed count live in the files rows, not in root: both are
    // taken in one pass over them (a big folder's rows are tens of MiB).
    SQLite::Statement sums(db, "select sum(lenSvr),count(case when complete=1 then id end) from files");
    const bool got = sums.executeStep();
    fd.m_lenSvr.store(got ? sums.getColumn(0).getInt64() : 0);  // NULL reads as 0
    fd.m_cmpCount.store(got ? sums.getColumn(1).getInt() : 0);
}

bool DbFolder::updatePathSvr(const FolderData& fd, std::string& error)
{
    if (!exists(fd.m_pathCfg)) {
        error = "no folder database at " + fd.m_pathCfg;
        return false;
    }
    std::string pathSvr = fd.m_pathSvr;
    std::replace(pathSvr.begin(), pathSvr.end(), '\\', '/');

    DbCon con;
    con.open(fd.m_pathCfg, false);
    bool ok = false;
    {
        DbStmt st(con, "update files set pathSvr=? || '/' || pathRel");
        st.bindText(1, pathSvr);
        ok = st && st.step() == SQLITE_DONE;
        if (!ok)
            error = con.errmsg();
    }
    con.close();
    return ok;
}

bool DbFolder::updateChildsField(const FolderData& fd, const Json::Value& cmd, std::string& error,
                                 const std::function<bool()>& stopped)
{
    if (!exists(fd.m_pathCfg)) {
        error = "no folder database at " + fd.m_pathCfg;
        return false;
    }
    std::map<std::string, std::string> fields;
    const Json::Value& files = cmd.isObject() ? cmd["files"] : Json::Value::nullSingleton();
    if (files.isArray()) {
        for (const Json::Value& item : files) {
            if (!item.isObject() || !item["id"].isConvertibleTo(Json::stringValue))
                continue;
            // emplace keeps the first element of an id.
            fields.emplace(item["id"].asString(), JsonTool::toString(item["fields"]));
        }
    }

    try {
        SQLite::Database db(fd.m_pathCfg, SQLite::OPEN_READWRITE | DbCon::safeFlags());
        DbMaker::addOwn(db.getHandle());
        // One transaction: one sync for the whole update instead of one per child.
        SQLite::Transaction transaction(db);
        SQLite::Statement st(db, "update files set fields=? where f_id=?");
        for (const auto& kv : fields) {
            if (stopped && stopped()) {
                error = "stopped before the update was stored";
                return false;  // the transaction rolls back
            }
            st.bind(1, kv.second);
            st.bind(2, kv.first);
            st.exec();
            st.reset();
        }
        transaction.commit();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

void DbFolder::insert(DbCon& con, const FolderData& fd)
{
    DbStmt st(con, "insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values(?,?,?,?,?)");
    st.bindText(1, fd.m_id);
    st.bindInt64(2, fd.m_lenLoc);
    st.bindInt64(3, fd.m_fileCount);
    st.bindInt64(4, fd.m_folderCount);
    st.bindInt64(5, fd.m_blockSize);
    if (st.step() != SQLITE_DONE)
        agentLog().warning(QCoreApplication::translate("DbFolder", "Saving the folder's root row failed: %1").arg(QString::fromStdString(con.errmsg())));
}

void DbFolder::process(const std::vector<FileProgress>& running)
{
    if (!m_con)
        return;
    // A file's resume point and the state of the file it belongs to are written together.
    DbTransaction tx(m_con);
    {
        DbStmt row;
        DbStmt stamp;
        bool ok = row.prepare(m_con->db, "update files set lenSvr=@lenSvr,fields=@fields where id=@id;") &&
                  stamp.prepare(m_con->db, "insert or replace into fileStamps(id,lenFile,timeFile) values(?,?,?)");
        for (const FileProgress& p : running) {
            if (!ok)
                break;
            row.reset();
            row.bindInt64(1, p.lenSvr);
            row.bindText(2, p.fields);
            row.bindInt32(3, p.id);
            stamp.reset();
            stamp.bindInt32(1, p.id);
            stamp.bindInt64(2, p.lenFile);
            stamp.bindInt64(3, p.timeFile);
            ok = row.step() == SQLITE_DONE && stamp.step() == SQLITE_DONE;
        }
        if (!ok)
            agentLog().warning(QCoreApplication::translate("DbBatch", "Saving to the folder database failed (%1, %2): %3")
                                   .arg(QStringLiteral("saving progress"), QStringLiteral("step"),
                                        QString::fromStdString(m_con->errmsg())));
        else
            tx.commit();  // otherwise rolled back: a resume point never goes without its stamp
    }
}

void DbFolder::cmpFiles(const std::vector<int32_t>& ids)
{
    if (!m_con)
        return;
    DbBatch batch(m_con, "update files set lenSvr=lenLoc,complete=1 where id=?", "saving completions");
    for (const int32_t id : ids) {
        batch.next().bindInt32(1, id);
        batch.step();
    }
    batch.commit();
}
