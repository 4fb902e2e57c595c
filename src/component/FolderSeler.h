// Walks a selected folder into its database: one row per accepted file and per sub-folder,
// the folder's totals, the file-type filter and the per-file limits.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "component/FileRecordPipe.h"
#include "component/RecordPool.h"
#include "utils/ListenerList.h"

class AppConfig;
class FdFileAppendThread;
class FileData;
class FolderData;

// One scanner per scan, on the folder task's scan thread; every event is raised on that
// thread. Only the stop flag and the folder record's counters are shared with other threads.
class FolderSeler {
public:
    FolderSeler() = default;
    FolderSeler(const FolderSeler&) = delete;
    FolderSeler& operator=(const FolderSeler&) = delete;

    // Listeners are added before sel() and stay; a walk raises two events per file.
    // (files so far, bytes so far) after each accepted file
    ListenerList<int32_t, int64_t> entProcess;
    // a per-file limit was exceeded: 9 (file size) or 10 (file count)
    ListenerList<uint16_t> entError;
    ListenerList<const std::shared_ptr<FileData>&> entFolder;
    ListenerList<const std::shared_ptr<FileData>&> entFile2;

    std::shared_ptr<std::atomic<bool>> m_stoped;
    std::string m_rootPath;
    std::shared_ptr<FolderData> m_fd;
    const AppConfig* m_cfg = nullptr;

    // The whole scan into the database of m_fd; returns when the walk is over, finished,
    // stopped or failed. Never throws.
    void sel(const std::string& rootPath);
    // Why the walk could not finish (a folder that cannot be listed, an entry whose status
    // cannot be taken, a row that cannot be stored); empty when it did not fail.
    const std::string& failure() const { return m_failure; }
    // Hands the records of a pipe fed from entFile2 back to this scanner once the pipe is done
    // with them, to be made again; for a pipe whose add runs on the scan thread, and which ends
    // before this scanner goes.
    FileRecordPipe::Recycler recycler()
    {
        return [this](FileRecordPipe::Batch& batch) { m_records.giveBack(batch); };
    }

private:
    using FolderKey = std::pair<dev_t, ino_t>;
    struct KeyHash {
        size_t operator()(const FolderKey& k) const { return std::hash<ino_t>()(k.second) ^ (std::hash<dev_t>()(k.first) << 1); }
    };
    // How often links may bring the walk to one folder or linked file before it is refused.
    static constexpr int kMostListings = 4;
    // Counts one more listing of a folder or a linked file; throws past kMostListings.
    void countListing(const FolderKey& key, const std::string& path);

    // Walks one folder; parent is that folder's record. Throws std::runtime_error when the
    // folder cannot be listed or an entry cannot be examined.
    void reSelectFolder(const std::string& folderPath, const std::shared_ptr<FileData>& parent);
    bool stoped() const { return m_stoped && m_stoped->load(); }
    // The scanner's own part for an accepted file, after entFile2's listeners: its row is
    // queued for the database, then the per-file limits are checked.
    void fileFound(const std::shared_ptr<FileData>& f);
    // A progress file or folder database that an earlier version of the agent left beside
    // the user's files: moved into the state folder, never listed.
    static bool isOldAgentState(const std::string& folderPath, const std::string& name, int64_t size);

    // The agent's state folder, when it lies inside the walked tree: never listed.
    FolderKey m_stateKey{0, 0};

    // The folders from the selected one down to the one being walked: a link back to any of
    // them would make the walk endless.
    std::vector<FolderKey> m_onPath;
    // Listings of each folder and linked file so far.
    std::unordered_map<FolderKey, int, KeyHash> m_listed;
    // While sel() runs: where the rows go, the files accepted so far, the folders found.
    FdFileAppendThread* m_appender = nullptr;
    int32_t m_accepted = 0;
    std::list<std::shared_ptr<FileData>> m_folders;
    // File records made again once both record pipes are done with them.
    RecordPool m_records;
    // The buffers folders are listed into, one per depth of the walk.
    std::vector<std::unique_ptr<char[]>> m_entryBuffers;
    std::string m_failure;
};
