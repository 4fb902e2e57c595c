// The record of one local file in an upload: paths, lengths, identifier, hash, block geometry,
// form fields; its JSON form and its progress file beside the file.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

class AppConfig;
class TaskMgr;

// Shared between the command that made it and the task that uploads it. m_lenSvr is atomic;
// other fields are written by one owner at a time.
class FileData : public std::enable_shared_from_this<FileData> {
public:
    FileData();
    // A record whose identifier is known already (read back from a folder's database): no new
    // one is drawn only to be replaced.
    explicit FileData(std::string id);
    FileData(const std::string& path, const std::string& pid);
    virtual ~FileData() = default;

    static std::shared_ptr<FileData> build(std::shared_ptr<const AppConfig> cfg, TaskMgr* tsk);
    // Back to the state FileData() makes, with a new identifier, each text keeping its memory:
    // for a walk that makes a record again once nobody holds it. Only for a record no other
    // thread can reach.
    void renew();
    std::shared_ptr<FileData> toPtr() { return shared_from_this(); }

    // Throws the file system's error when the path cannot be examined.
    void setPathLoc(const std::string& path);
    // Reads "lenSvr", "pathLoc", "pathSvr", "id" and "fields"; block size from the configuration.
    FileData& operator=(Json::Value& v);
    // Resumes a file the page knows: the JSON, then the disk, then the progress file.
    void load_file(Json::Value& v);

    int32_t blockSizeSec() const;
    int64_t lenLocSec();

    void setFields(Json::Value& v);
    void setFields(const std::string& text);
    void mergeFields(const Json::Value& v);
    void mergeFields(const std::map<std::string, std::string>& m);
    // The fields as JSON text, and a copy of them: both safe while another thread merges a
    // server's answer into them.
    std::string fieldsToStr() const;
    std::map<std::string, std::string> fieldsCopy() const;

    const std::string& getPathLoc() const { return m_pathLoc; }
    int64_t getLenLoc() const { return m_lenLoc; }
    int64_t getLenSvr() const { return m_lenSvr.load(); }

    // Throws when the file is gone (its size is queried again).
    virtual void toJson(Json::Value& v);
    // The compact text of toJson's object (members sorted by name, no line feed) appended to
    // out, built without a Json::Value: the scan's final event lists every file this way.
    // Throws as toJson does. lenOnDisk, when not negative, is the file's size just taken by
    // whoever has it open (a hash that has just read it), so the file is not looked up again.
    void appendJsonText(std::string& out, int64_t lenOnDisk = -1);
    // The same with the name (the last element of m_pathLoc), the size on disk and the "init"
    // token already known: a walk that has just listed the file passes what it saw.
    void appendJsonText(std::string& out, const std::string& name, int64_t lenOnDisk, const std::string& token);
    // toJson, or only the path and name once the file can no longer be examined: for error
    // events, which must still name the file.
    void toJsonOrPath(Json::Value& v);
    // Replaces the progress file safely (see File::ReplaceAll); false with the reason in error.
    virtual bool saveCfg(std::string& error);
    // Takes what a progress file holds, when it is this file's own and the file has not changed
    // since; otherwise says why on standard error and keeps what the page sent (or, for a
    // changed file, starts it over).
    virtual void loadCfg();
    // Notes the file's size and modification time: the state the blocks sent from now on
    // belong to. False when the file cannot be examined.
    bool stampFile();
    // Where the progress file (a folder's database) lives: in the state folder, mirrored by the
    // absolute folder of m_pathLoc, named stem.<first 6 of the id's CRC>.db.
    std::string genCfgPath() const;
    // Where earlier versions kept it: beside the file or folder.
    std::string legacyCfgPath() const;
    // m_pathCfg = genCfgPath(), after moving a file left at the old place there.
    void placeCfg();
    // Removes the progress file (a folder's database), at its place and at the old one.
    void delCfg();

    bool m_isFile = true;
    bool m_complete = false;
    int32_t m_sqlID = 0;
    std::atomic<int64_t> m_lenSvr{0};
    int64_t m_lenLoc = 0;
    std::string m_pathLoc;
    std::string m_nameLoc;
    std::string m_pathSvr;
    std::string m_pathRel;
    std::string m_pathCfg;
    std::string m_md5;
    std::string m_id;
    std::string m_pid;
    std::string m_token;
    std::string m_pidRoot;
    // Records made without a configuration start with the usual block size.
    static constexpr int32_t kUsualBlockSize = 1048576;
    int32_t m_blockSize = kUsualBlockSize;
    int32_t m_blockCount = 0;
    // Size and modification time (ns) of the file the blocks on the server were read from;
    // -1 while unknown. Written by the one thread uploading the file after m_lenSvr (so a
    // save that reads them before m_lenSvr never pairs new stamps with an old resume point).
    std::atomic<int64_t> m_lenStamp{-1};
    std::atomic<int64_t> m_timeStamp{-1};
    // Written by the command that made the record or by the one thread uploading it; other
    // threads read it through fieldsToStr/fieldsCopy.
    std::map<std::string, std::string> m_fields;
    // The settings the record was made or is uploaded with: the session's snapshot, or the one
    // its task holds. Shared, so a record that outlives its task or page never reads freed ones.
    std::shared_ptr<const AppConfig> m_cfg;
    TaskMgr* m_tsk = nullptr;

protected:
    std::string cfgName() const;
    int32_t configuredBlockSize() const;
    mutable std::mutex m_fields_mt;
    int32_t geometryBlockSize() const;
};
