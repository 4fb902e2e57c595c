#include "component/FolderClaims.h"

#include <mutex>
#include <set>

namespace {

struct Claims {
    std::mutex mt;
    std::set<std::string> ids;
};

// Shared by every claim, so the set outlives the last of them however the process ends.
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
        std::lock_guard<std::mutex> lock(all->mt);
        if (!all->ids.insert(folderId).second)
            return nullptr;
    }
    // Not null (a null shared pointer would read as no claim); the deleter frees the id.
    return std::shared_ptr<void>(all.get(), [all, folderId](void*) {
        std::lock_guard<std::mutex> lock(all->mt);
        all->ids.erase(folderId);
    });
}
