// Which folders some task of the agent works on, across all pages: two pages that post one
// folder would send every block twice and write one database from two connections.
#pragma once
#include <memory>
#include <string>

class FolderClaims {
public:
    // Held while a folder task runs; the folder is free again once the last copy goes. Null
    // when another task holds the folder.
    static std::shared_ptr<void> claim(const std::string& folderId);
};
