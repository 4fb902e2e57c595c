// Which folders some task of the agent works on, across all pages: two pages that post one
// folder would send every block twice and write one database from two connections.
#pragma once
#include <memory>
#include <string>

class FolderClaims {
public:
    // How long a claim waits for a task whose page has closed: a page that reloads and resumes
    // at once meets its old task still ending, and should get the folder, not a refusal.
    static constexpr int kAbandonedWaitMs = 3000;

    // Held while a folder task runs; the folder is free again once the last copy goes. Null
    // when another task holds the folder (after waiting for one whose page has closed).
    static std::shared_ptr<void> claim(const std::string& folderId);
    // The page of the task that holds this folder has closed: the task is ending.
    static void abandon(const std::string& folderId);
};
