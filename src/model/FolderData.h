// The record of one local folder in a folder upload: a file record with counters, whose stored
// form is the folder's database.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "model/FileData.h"

class FolderData : public FileData {
public:
    FolderData();

    // Unlike a file record it takes no block size from the configuration.
    static std::shared_ptr<FolderData> build(std::shared_ptr<const AppConfig> cfg, TaskMgr* tsk);

    // Identifier, path and fields from the page's command, then the totals of the database.
    // Never throws: a database that cannot be read leaves the record as the page gave it.
    void load(Json::Value& v);
    // The full form, every file and sub-folder row in memory; small folders and tests only.
    // Throws the database's and the file system's errors.
    void toJson(Json::Value& v) override;
    // The full form as compact JSON text (sorted members, trailing line feed), built row by row
    // from the database so a folder of any size never becomes a tree in memory. extra adds
    // members beside the folder's own (e.g. "name"). Throws as toJson does.
    // stopped, when given, is asked between rows: once it says yes the text is cut short
    // (no longer valid JSON) and the caller, which asked, must not send it.
    std::string toJsonText(const Json::Value& extra, const std::function<bool()>& stopped = nullptr);
    // Appends one list of the full form as its JSON array text, or nothing when it has no row.
    using ListWriter = std::function<void(std::string& out)>;
    // toJsonText with the files' list written by files (a hash phase that made each row's text
    // as it went); the totals and the sub-folders come from the database as there.
    std::string toJsonTextWith(const Json::Value& extra, const ListWriter& files,
                               const std::function<bool()>& stopped = nullptr);
    // before + toJsonTextWith's form without its line feed + after, with the "files" list given
    // whole as its array text (empty: no file). The list's own string becomes the result: the
    // rest is written around it in place, so a list of tens of MiB is neither copied into a
    // new text nor made to move to a larger one when it has room for the rest.
    std::string toJsonTextAroundFiles(std::string files, const std::string& before, const std::string& after,
                                      const std::function<bool()>& stopped = nullptr);
    // The full form as toJsonText writes it, from the totals in this record and lists that
    // come from elsewhere (a walk that has just written the database). listsSize, when known,
    // is the lists' length: the text is then made with its final room at once.
    std::string composeText(const Json::Value& extra, const ListWriter& files, const ListWriter& folders,
                            size_t listsSize) const;
    // One sub-folder's element of "folders" (compact JSON text without line feed).
    static std::string folderRowText(const FileData& d);
    // "id", "nameLoc", "pathLoc", "token" and "fields" (null without fields).
    void toJsonMin(Json::Value& v);
    bool allComplete() const { return m_cmpCount.load() == m_fileCount; }
    // A folder's progress lives in its database, kept by the folder task.
    bool saveCfg(std::string&) override { return true; }
    void loadCfg() override {}

    std::list<std::shared_ptr<FileData>> m_files;
    std::list<std::shared_ptr<FileData>> m_folders;
    int32_t m_fileCount = 0;
    int32_t m_folderCount = 0;
    std::atomic<int32_t> m_cmpCount{0};

private:
    // The members of the full form that are not lists.
    void writeTotals(Json::Value& v) const;
    // Calls fn with each file row's JSON text (no trailing line feed), in row order.
    void eachFileText(const std::function<void(const std::string&)>& fn, const std::function<bool()>& stopped);
    void eachFolderText(const std::function<void(const std::string&)>& fn, const std::function<bool()>& stopped);
};
