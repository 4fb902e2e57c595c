// Folder-level operations on a folder database: the root row, the totals read back into the
// folder record, the upload phase's saves, and the page's updates of server paths and fields.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DbCon;
class FolderData;
namespace Json {
class Value;
}

// A copy of one running file's state, taken under the record's owner's lock, so saving does
// not read a record that its worker is changing.
struct FileProgress {
    int32_t id = 0;  // the files row id (m_sqlID)
    int64_t lenSvr = 0;
    std::string fields;  // FileData::fieldsToStr()
    // The file's state when the blocks lenSvr counts were read; -1 unknown (nothing stored).
    int64_t lenFile = -1;
    int64_t timeFile = -1;
};

class DbFolder {
public:
    // The totals of the database back into the record; nothing when the file is missing.
    // Throws DbDamaged when the root row is missing, SQLite::Exception (a std::exception) when a
    // statement fails, e.g. on a file without tables.
    static void read(FolderData& fd);
    // Every files row's pathSvr becomes the folder's server path (backslashes as "/"), "/" and
    // its pathRel. False with a reason in error when the file is missing or SQLite refuses
    // (another connection holding the lock, for one).
    static bool updatePathSvr(const FolderData& fd, std::string& error);
    // The compact JSON text of each element's "fields" of cmd["files"], stored by "id"; the first
    // element of an id wins. All in one transaction, children found through our f_id index;
    // stopped, when given, is asked between children and leaves the rows as they were. False
    // as updatePathSvr.
    static bool updateChildsField(const FolderData& fd, const Json::Value& cmd, std::string& error,
                                  const std::function<bool()>& stopped = nullptr);
    // Writes the root row on con; a failure is reported on std::cerr only.
    static void insert(DbCon& con, const FolderData& fd);

    // The upload phase's saves on m_con, each as one transaction; failures leave the rows as
    // they were. process writes each file's lenSvr, fields and stamps together.
    void process(const std::vector<FileProgress>& running);
    void cmpFiles(const std::vector<int32_t>& ids);

    DbCon* m_con = nullptr;  // set by the upload phase to its own connection
};
