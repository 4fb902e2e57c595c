// The lists of a scan's final event, written while the walk finds each entry, so the event is
// made without reading the database back or asking the disk about every file again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "component/TokenMaker.h"
#include "utils/ChunkedText.h"

class AppConfig;
class FileData;
class FolderData;

// Fed on the scan thread, in the order the walk stores its rows; the text it gives is the one
// FolderData::toJsonText writes from the database just written, byte for byte, with each
// file's size as the walk saw it.
class ScanListing {
public:
    // cfg: the settings the rows' tokens are made with; blockSize: the folder's.
    ScanListing(std::shared_ptr<const AppConfig> cfg, int32_t blockSize);

    // A file record as the walk made it (its name and size those of the listing).
    void addFile(FileData& f);
    void addFolder(const FileData& d);
    // The folder's full form with extra members (e.g. "name"); the lists are moved into it,
    // so it is asked once.
    std::string text(const FolderData& folder, const Json::Value& extra);

private:
    std::shared_ptr<const AppConfig> m_cfg;
    int32_t m_blockSize;
    TokenMaker m_tokens;
    ChunkedText m_files;
    ChunkedText m_folders;
    std::string m_row;  // one buffer for every row
};
