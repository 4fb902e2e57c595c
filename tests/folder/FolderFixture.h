// The real agent (and, for uploads, the reference upload server) with folders on disk, and
// what folder tests ask of them.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <boost/filesystem.hpp>
#include <json/value.h>
#include <pwd.h>
#include <json/writer.h>  // prints values in failure messages

#include "AgentProcess.h"
#include "Eventually.h"
#include "PageSession.h"
#include "TempDir.h"

namespace foldertest {

const std::set<std::string> kScanFinals{"scan_complete", "post_error", "post_stoped", "md5_error"};
const std::set<std::string> kHashFinals{"md5_complete", "md5_error", "post_error", "post_stoped"};
const std::set<std::string> kPostFinals{"post_complete", "post_error", "post_stoped"};

// "add_folder" for a path; the new folder's id, or "" when no "open_folders" came.
inline std::string addFolder(PageSession& page, const std::string& path)
{
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "add_folder";
    cmd["pathLoc"] = path;
    page.send(cmd);
    const auto reply = page.ws().waitFor("open_folders", 5000);
    if (!reply || (*reply)["folders"].size() != 1)
        return std::string();
    return (*reply)["folders"][0]["id"].asString();
}

inline Json::Value command(const std::string& name, const std::string& id)
{
    Json::Value cmd(Json::objectValue);
    cmd["name"] = name;
    cmd["id"] = id;
    return cmd;
}

// The database of a folder, in the state folder.
inline std::string databaseOf(const std::string& folderPath, const std::string& id)
{
    return progressFileOf(folderPath, id);
}

// One text column of every files row, by pathRel.
inline std::map<std::string, std::string> columnByRel(const std::string& db, const std::string& column)
{
    SQLite::Database d(db, SQLite::OPEN_READONLY);
    SQLite::Statement q(d, "select pathRel," + column + " from files");
    std::map<std::string, std::string> out;
    while (q.executeStep())
        out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
}

// The agent started so that permissions hold even for root: as root it runs as the ordinary
// account "nobody", so a folder or file with mode 000 really cannot be read, and the page's
// connection is made to belong to that account too (the agent serves its own user alone).
inline bool startUnprivileged(AgentProcess& agent, const std::string& sharedDir, PageSession& page)
{
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            return false;
        // The agent writes its databases into the state folder and its guard into its own TMPDIR.
        boost::filesystem::permissions(sharedDir, boost::filesystem::all_all);
        boost::filesystem::permissions(agent.tmpDir(), boost::filesystem::all_all);
        TempDir::shareStateRoot();
        agent.setLauncher({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                           "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"});
        page.ws().setSocketOwner(nobody->pw_uid, nobody->pw_gid);
    }
    return agent.start();
}

}  // namespace foldertest
