/*
 * Writes the scan event's file and folder lists as rows arrive. The first row of each list opens
 * it with '[' and later rows with a comma. text() closes each non-empty list with ']' as it moves
 * it into the folder's composed text.
 */
#include "component/ScanListing.h"

#include "model/FolderData.h"

ScanListing::ScanListing(std::shared_ptr<const AppConfig> cfg, int32_t blockSize)
    : m_cfg(std::move(cfg)), m_blockSize(blockSize), m_tokens(m_cfg.get())
{
}

void ScanListing::addFile(FileData& f)
{
    f.m_cfg = m_cfg;
    // Every file of a folder is cut with the folder's block size.
    f.m_blockSize = m_blockSize;
    m_row.clear();
    m_row += m_files.empty() ? '[' : ',';
    f.appendJsonText(m_row, f.m_nameLoc, f.m_lenLoc, m_tokens.token(f, "init"));
    m_files.append(m_row);
}

void ScanListing::addFolder(const FileData& d)
{
    m_folders.append(m_folders.empty() ? "[" : ",", 1);
    m_folders.append(FolderData::folderRowText(d));
}

std::string ScanListing::text(const FolderData& folder, const Json::Value& extra)
{
    const auto close = [](ChunkedText& list) {
        return [&list](std::string& out) {
            // A list that got no rows was never opened, so it gets no closing bracket.
            if (list.empty())
                return;
            list.moveInto(out);
            out += ']';
        };
    };
    return folder.composeText(extra, close(m_files), close(m_folders), m_files.size() + m_folders.size() + 2);
}
