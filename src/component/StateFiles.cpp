/*
 * Deletes a record's leftover state files by walking the state folder. A file qualifies only when
 * its name ends in the tail built from the id's CRC and belongsTo finds the id inside it.
 * belongsTo reads the file as a SQLite root table or as a JSON progress file, depending on its
 * header.
 */
#include "component/StateFiles.h"

#include <fstream>
#include <iostream>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <boost/filesystem.hpp>
#include <json/value.h>

#include "component/JsonTool.h"
#include "io/File.h"
#include "utils/Encoder.h"
#include "utils/StateDir.h"

namespace fs = boost::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isDatabase(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    // Compares the full 16-byte SQLite header, trailing zero byte included, so a progress file is
    // never opened as a database.
    return in.read(&head[0], 16) && head == std::string("SQLite format 3\0", 16);
}

}  // namespace

bool StateFiles::belongsTo(const std::string& path, const std::string& id)
{
    if (isDatabase(path)) {
        try {
            SQLite::Database db(path, SQLite::OPEN_READONLY);
            SQLite::Statement root(db, "select f_id from root");
            while (root.executeStep())
                if (root.getColumn(0).getString() == id)
                    return true;
        } catch (const std::exception&) {
        }
        return false;
    }
    std::string text;
    // A read that fails, or a text over 1 MiB (1 << 20 bytes), means the file does not belong.
    if (Nivora::IO::File::ReadNoFollow(path, text) != Nivora::IO::File::ReadResult::Ok || text.size() > (1u << 20))
        return false;
    Json::Value v;
    return JsonTool::loadText(text, v) && v.isObject() && v["id"].isString() && v["id"].asString() == id;
}

int StateFiles::removeAll(const std::string& id)
{
    const std::string root = StateDir::path();
    boost::system::error_code ec;
    if (root.empty() || id.empty() || !fs::is_directory(root, ec))
        return 0;
    const std::string tail = "." + Encoder::crc(id).substr(0, 6) + ".db";
    int removed = 0;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // symlink_status looks at the entry itself, so a symbolic link is skipped even when it
        // points to a regular file.
        if (!endsWith(path, tail) || !fs::is_regular_file(it->symlink_status(ec)) || !belongsTo(path, id))
            continue;
        fs::remove(path + "-journal", ec);
        if (fs::remove(path, ec))
            ++removed;
        // The loop stops as soon as ec is set, so errors from the checks or removals are cleared
        // here to go on to the next entry.
        ec.clear();
    }
    return removed;
}
