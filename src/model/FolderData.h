// The record of one local folder in a folder upload: a file record with counters.
#pragma once
#include <atomic>
#include <list>
#include <memory>

#include "model/FileData.h"

class FolderData : public FileData {
public:
    FolderData();

    // Unlike a file record it takes no block size from the configuration.
    static std::shared_ptr<FolderData> build(AppConfig* cfg, TaskMgr* tsk);

    void toJson(Json::Value& v) override;
    // "id", "nameLoc", "pathLoc", "token" and "fields" (null without fields).
    void toJsonMin(Json::Value& v);
    bool allComplete() const { return m_cmpCount.load() == m_fileCount; }
    // A folder's progress lives in its database, kept by the folder task.
    void saveCfg() override {}
    void loadCfg() override {}

    std::list<std::shared_ptr<FileData>> m_files;
    std::list<std::shared_ptr<FileData>> m_folders;
    int32_t m_fileCount = 0;
    int32_t m_folderCount = 0;
    std::atomic<int32_t> m_cmpCount{0};
};
