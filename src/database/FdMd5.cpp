/*
 * Saves the computed hashes in one batch, skipping empty ones; with no connection nothing is
 * written.
 */
#include "database/FdMd5.h"

#include "database/DbBatch.h"

FdMd5::FdMd5(DbCon* con) : m_con(con) {}

void FdMd5::update(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    if (!m_con)
        return;
    DbBatch batch(m_con, "update files set md5=@md5 where f_id=@f_id;", "saving hashes");
    for (const auto& p : pairs) {
        if (p.second.empty())
            continue;
        DbStmt& st = batch.next();
        // Index 1 is @md5 and 2 is @f_id, in the order they appear in the statement.
        st.bindText(1, p.second);
        st.bindText(2, p.first);
        batch.step();
    }
    batch.commit();
}
