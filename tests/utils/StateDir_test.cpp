// Where the agent keeps its state: one spelling of a page's path, the mirrored place in the
// state folder, and the move of state an earlier layout left beside the user's files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <boost/filesystem.hpp>

#include "TempDir.h"
#include "utils/StateDir.h"

namespace fs = boost::filesystem;

namespace {

// Points the state folder at a temporary one for one test.
class StateHome {
public:
    // The constructor records the variable's prior value, keeping an unset variable and an empty
    // one both as empty, then overrides it. The destructor restores it, so later tests see the
    // environment as before.
    explicit StateHome(const std::string& home) : m_old(std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "")
    {
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
    }
    ~StateHome()
    {
        // An empty saved value removes the variable instead of restoring it.
        if (m_old.empty())
            ::unsetenv("XDG_STATE_HOME");
        else
            ::setenv("XDG_STATE_HOME", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

// lstat reads the permission bits, including setuid, setgid and sticky, so a symbolic link reports
// its own mode and not its target's. A missing path gives 0.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// normalPath should give one form for each spelling: repeated slashes collapse, "." segments and a
// trailing slash drop, the root stays "/", relative paths stay relative, and non-ASCII bytes pass
// through unchanged.
TEST(StateDir, APagesPathHasOneSpelling)
{
    struct Row {
        const char* given;
        const char* normal;
    } const rows[] = {
        {"/data/r", "/data/r"},
        {"/data/r/", "/data/r"},
        {"/data//r", "/data/r"},
        {"//data///r//", "/data/r"},
        {"/data/./r", "/data/r"},
        {"/./data/r/.", "/data/r"},
        {"/", "/"},
        {"//", "/"},
        {"/data/../r", "/data/../r"},  // only the file system knows where ".." leads
        {"rel/./x/", "rel/x"},
        {"./x", "x"},
        {"", ""},
        {"/data/tree/", "/data/tree"},
        {"/données/été/", "/données/été"},
    };
    // All rows share one assertion, so the streamed input names the row that failed.
    for (const Row& row : rows)
        EXPECT_EQ(StateDir::normalPath(row.given), row.normal) << row.given;
}

// The state root is XDG_STATE_HOME plus "upload-agent". placeFor keeps the thing's parent folder
// under that root and swaps the thing's own name for the given one, so "/home/me/video.mp4" gives
// root + "/home/me/video.4abe86.db". Unlike normalPath, placeFor resolves "..", dropping any that
// would climb above the root: "/a/../../../etc/passwd" gives root + "/etc/passwd.1.db".
TEST(StateDir, StateMirrorsTheFolderThatHoldsTheThing)
{
    TempDir dir;
    const StateHome home(dir.file("state"));
    const std::string root = dir.file("state") + "/upload-agent";
    EXPECT_EQ(StateDir::path(), root);
    struct Row {
        const char* thing;
        const char* name;
        std::string place;
    } const rows[] = {
        {"/home/me/video.mp4", "video.4abe86.db", root + "/home/me/video.4abe86.db"},
        {"/data/photos", "photos.123456.db", root + "/data/photos.123456.db"},
        {"/top.bin", "top.123456.db", root + "/top.123456.db"},
        // ".." never leads out of the state folder.
        {"/../../etc/x", "x.123456.db", root + "/etc/x.123456.db"},
        {"/a/../../../etc/passwd", "passwd.1.db", root + "/etc/passwd.1.db"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StateDir::placeFor(row.thing, row.name), row.place) << row.thing;
}

// prepare must create each missing folder from the state root down to the place's parent with mode
// 0700. The test checks the root and both mirrored levels.
TEST(StateDir, PreparedFoldersAreTheUsersOnly)
{
    TempDir dir;
    const StateHome home(dir.file("state"));
    const std::string place = StateDir::placeFor("/data/photos/a.jpg", "a.1.db");
    std::string error;
    ASSERT_TRUE(StateDir::prepare(place, error)) << error;
    for (const std::string& folder : {StateDir::path(), StateDir::path() + "/data", StateDir::path() + "/data/photos"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    // prepare refuses a place that is not absolute; the error text is not checked.
    EXPECT_FALSE(StateDir::prepare("relative/x.db", error));
}

// Each row sets up the old place beside the file: a database, perhaps with its "-journal", or a
// symbolic link, and sometimes a copy already in the state folder. After adopt, the old files are
// gone unless they were a link. A moved database holds "old" with mode 0600, an existing copy
// keeps "new", and with nothing to move the state place stays absent.
TEST(StateDir, StateLeftBesideTheFileMovesOnce)
{
    TempDir dir;
    const StateHome home(dir.file("state"));
    struct Row {
        const char* name;
        bool oldThere;
        bool journal;
        bool newThere;     // a copy written by a later run is already in the state folder
        bool oldIsLink;    // a link at the old place is not ours to move
        const char* expectNew;
    } const rows[] = {
        {"plain", true, false, false, false, "old"},
        {"journal", true, true, false, false, "old"},
        {"newer", true, false, true, false, "new"},
        {"nothing", false, false, false, false, ""},
        {"link", false, false, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row uses its own file names, so rows never see each other's files.
        const std::string thing = dir.file(std::string(row.name) + ".bin");
        const std::string oldPath = dir.file(std::string(row.name) + ".abcdef.db");
        const std::string statePath = StateDir::placeFor(thing, std::string(row.name) + ".abcdef.db");
        if (row.oldThere)
            dir.write(fs::path(oldPath).filename().string(), "old");
        if (row.journal)
            dir.write(fs::path(oldPath).filename().string() + "-journal", "journal");
        // The link points at a separate file named "target", and oldThere is false in that row, so
        // only the link stands at the old place.
        if (row.oldIsLink)
            fs::create_symlink(dir.write("target", "target"), oldPath);
        // prepare must create the folders first, since the stream below does not.
        if (row.newThere) {
            std::string error;
            ASSERT_TRUE(StateDir::prepare(statePath, error)) << error;
            std::ofstream(statePath) << "new";
        }
        std::string error;
        EXPECT_TRUE(StateDir::adopt(oldPath, statePath, error)) << error;
        // Only in the link row does something remain at the old place.
        EXPECT_EQ(fs::exists(oldPath), row.oldIsLink) << "the old place still holds the state";
        // In every row the journal leaves the place beside the file.
        EXPECT_FALSE(fs::exists(oldPath + "-journal"));
        // An empty expectNew means nothing may reach the state place.
        if (*row.expectNew) {
            EXPECT_EQ(TempDir::readAll(statePath), row.expectNew);
            if (std::string(row.expectNew) == "old") {
                EXPECT_EQ(modeOf(statePath), 0600u);
            }
        } else {
            EXPECT_FALSE(fs::exists(statePath));
        }
        // A moved journal keeps its content beside the moved database.
        if (row.journal) {
            EXPECT_EQ(TempDir::readAll(statePath + "-journal"), "journal");
        }
        // A second look finds nothing more to move.
        EXPECT_TRUE(StateDir::adopt(oldPath, statePath, error)) << error;
    }
}
