#include "component/FolderClaims.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Claims {
    std::mutex mt;
    std::condition_variable released;
    // Folder id -> whether its holder's page has closed.
    std::map<std::string, bool> held;
};

// Shared by every claim, so the map outlives the last of them however the process ends.
std::shared_ptr<Claims> claims()
{
    static const auto all = std::make_shared<Claims>();
    return all;
}

}  // namespace

std::shared_ptr<void> FolderClaims::claim(const std::string& folderId)
{
    auto all = claims();
    {
        std::unique_lock<std::mutex> lock(all->mt);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbandonedWaitMs);
        for (;;) {
            const auto it = all->held.find(folderId);
            if (it == all->held.end())
                break;
            // A task of a live page keeps its folder; one whose page has gone is waited for.
            if (!it->second || all->released.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (all->held.count(folderId))
                    return nullptr;
            }
        }
        all->held.emplace(folderId, false);
    }
    // Not null (a null shared pointer would read as no claim); the deleter frees the id.
    return std::shared_ptr<void>(all.get(), [all, folderId](void*) {
        {
            std::lock_guard<std::mutex> lock(all->mt);
            all->held.erase(folderId);
        }
        all->released.notify_all();
    });
}

void FolderClaims::abandon(const std::string& folderId)
{
    auto all = claims();
    std::lock_guard<std::mutex> lock(all->mt);
    const auto it = all->held.find(folderId);
    if (it != all->held.end())
        it->second = true;
}
