// Writes the hashes that the hash phase computed back into a folder database.
#pragma once
#include <string>
#include <utility>
#include <vector>

class DbCon;

class FdMd5 {
public:
    explicit FdMd5(DbCon* con);

    // Pairs of (file id, hash text), one batch. An empty hash (a file that was not hashed)
    // leaves its row as it was.
    void update(const std::vector<std::pair<std::string, std::string>>& pairs);

    DbCon* m_con;
};
