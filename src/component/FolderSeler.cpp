#include "component/FolderSeler.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QCoreApplication>
#include <boost/filesystem/path.hpp>
#include <json/value.h>

#include "biz/AppConfig.h"
#include "component/JsonTool.h"
#include "database/DbCon.h"
#include "database/DbFolder.h"
#include "database/DbMaker.h"
#include "database/FdDir.h"
#include "database/FdFileAppendThread.h"
#include "io/Directory.h"
#include "io/File.h"
#include "io/FolderEntries.h"
#include "model/FolderData.h"
#include "sql/SqlException.h"
#include "utils/Encoder.h"
#include "utils/AgentLog.h"
#include "utils/StateDir.h"

namespace {

std::string errnoText(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// a and b joined by one "/" as Directory::pathCombin joins them, written into out in place: a
// walk makes two such paths per file, into records whose texts keep their memory.
void joinInto(std::string& out, const std::string& a, const std::string& b)
{
    const size_t aLength = !a.empty() && a.back() == '/' ? a.size() - 1 : a.size();
    const size_t bFrom = !b.empty() && b.front() == '/' ? 1 : 0;
    out.clear();
    out.reserve(aLength + 1 + b.size() - bFrom);
    out.append(a, 0, aLength);
    out += '/';
    out.append(b, bFrom, std::string::npos);
}

std::string joined(const std::string& a, const std::string& b)
{
    std::string out;
    joinInto(out, a, b);
    return out;
}

// The path below the selected folder: the parent's relative path and the name, no leading "/".
void relativeInto(std::string& out, const std::string& parentRel, const std::string& name)
{
    joinInto(out, parentRel, name);
    if (!out.empty() && out[0] == '/')
        out.erase(0, 1);
}

// The final "." and what follows it, or "" without one.
std::string extensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// ".db" files named as the agent names its state: stem, ".", 6 hexadecimal digits, ".db".
bool stateName(const std::string& name, std::string& stem, std::string& crc)
{
    // Most names end otherwise: they are turned away without running the pattern.
    static const std::string tail = ".db";
    if (name.size() < 10 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    static const std::regex pattern("^(.*)\\.([0-9a-f]{6})\\.db$");
    std::smatch m;
    if (!std::regex_match(name, m, pattern))
        return false;
    stem = m[1];
    crc = m[2];
    return true;
}

bool ownProgressFile(const std::string& folderPath, const std::string& path, const std::string& stem,
                     const std::string& crc)
{
    std::string text;
    if (Nivora::IO::File::ReadNoFollow(path, text) != Nivora::IO::File::ReadResult::Ok)
        return false;
    Json::Value v;
    if (!JsonTool::loadText(text, v) || !v.isObject() || !v["id"].isString() || !v["pathLoc"].isString())
        return false;
    const boost::filesystem::path of(v["pathLoc"].asString());
    return Encoder::crc(v["id"].asString()).substr(0, 6) == crc && of.stem().string() == stem &&
           StateDir::normalPath(of.parent_path().string()) == StateDir::normalPath(folderPath);
}

bool ownDatabase(const std::string& path, const std::string& crc)
{
    std::string head;
    {
        std::ifstream in(path, std::ios::binary);
        head.resize(16);
        if (!in.read(&head[0], 16) || head != std::string("SQLite format 3\0", 16))
            return false;
    }
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        SQLite::Statement root(db, "select f_id from root");
        while (root.executeStep())
            if (Encoder::crc(root.getColumn(0).getString()).substr(0, 6) == crc)
                return true;
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

bool FolderSeler::isOldAgentState(const std::string& folderPath, const std::string& name, int64_t size)
{
    std::string stem, crc;
    if (!stateName(name, stem, crc))
        return false;
    const std::string path = Nivora::IO::Directory::pathCombin(folderPath, name);
    const bool ours = size < (int64_t{1} << 20) && ownProgressFile(folderPath, path, stem, crc);
    if (!ours && !ownDatabase(path, crc))
        return false;
    // The state of a thing in this folder: its place mirrors this folder, under the same name.
    std::string error;
    if (!StateDir::adopt(path, StateDir::placeFor(path, name), error))
        agentLog().warning(QCoreApplication::translate("FolderSeler", "Saved state could not be moved into the state folder: %1")
                               .arg(QString::fromStdString(error)));
    return true;
}

void FolderSeler::sel(const std::string& rootPath)
{
    m_rootPath = rootPath;
    if (m_rootPath.size() > 1 && m_rootPath.back() == '/')
        m_rootPath.pop_back();
    m_failure.clear();

    m_fd->m_pathLoc = m_rootPath;
    m_fd->m_fileCount = 0;
    m_fd->m_folderCount = 0;
    m_fd->m_lenLoc = 0;
    // A fresh database: nothing of the folder is on the server nor complete.
    m_fd->m_lenSvr = 0;
    m_fd->m_cmpCount = 0;
    m_fd->placeCfg();
    // A scan makes a new listing with new file ids: rows of an earlier scan would only be
    // counted twice. A journal left by the earlier database would be played into the new one.
    ::unlink(m_fd->m_pathCfg.c_str());
    ::unlink((m_fd->m_pathCfg + "-journal").c_str());

    // The database lists every path, size and field of the folder: for its owner's eyes only.
    std::string placeError;
    if (!StateDir::prepare(m_fd->m_pathCfg, placeError)) {
        m_failure = "cannot create the folder's database: " + placeError;
        return;
    }
    const int created = ::open(m_fd->m_pathCfg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created >= 0)
        ::close(created);
    // Used by one thread at a time: the rows' writer during the walk, this thread before and after.
    DbCon con;
    if (!con.open(m_fd->m_pathCfg, true, true)) {
        m_failure = "cannot create the folder's database " + m_fd->m_pathCfg;
        con.close();
        return;
    }
    DbMaker(&con).createForFill();
    // The rows are stored on a thread of their own while the walk goes on.
    FdFileAppendThread appender(&con);
    appender.setRecycler(recycler());

    m_appender = &appender;
    m_accepted = 0;
    m_folders.clear();

    try {
        struct stat st {};
        if (::stat(m_rootPath.c_str(), &st) != 0)
            throw std::runtime_error(errnoText("cannot examine", m_rootPath, errno));
        if (!S_ISDIR(st.st_mode))
            throw std::runtime_error("not a folder: " + m_rootPath);
        m_onPath.assign(1, FolderKey(st.st_dev, st.st_ino));
        struct stat state {};
        const std::string stateRoot = StateDir::path();
        m_stateKey = !stateRoot.empty() && ::stat(stateRoot.c_str(), &state) == 0 ? FolderKey(state.st_dev, state.st_ino)
                                                                                   : FolderKey(0, 0);
        m_listed.clear();
        reSelectFolder(m_rootPath, m_fd);
    } catch (const sql::SqlException& e) {
        m_failure = e.err;
    } catch (const std::exception& e) {
        m_failure = e.what();
    }
    m_appender = nullptr;
    // Whatever ended the walk, what was found so far is stored.
    if (const auto refused = appender.finish())
        if (m_failure.empty())
            m_failure = refused->err;
    if (!m_failure.empty())
        m_stoped->store(true);

    std::list<std::shared_ptr<FileData>> folders;
    folders.swap(m_folders);
    FdDir(&con).add(folders);
    DbFolder::insert(con, *m_fd);
    con.close();
}

void FolderSeler::fileFound(const std::shared_ptr<FileData>& f)
{
    ++m_accepted;
    m_appender->add(f);
    // The row is queued first and every queued row is stored, so an offending file is in the
    // database when the walk ends.
    if (m_cfg && m_cfg->fileSizeMax(f->m_lenLoc)) {
        m_stoped->store(true);
        entError(9);
    }
    if (m_cfg && m_cfg->fdCountMax(m_accepted)) {
        m_stoped->store(true);
        entError(10);
    }
}

void FolderSeler::countListing(const FolderKey& key, const std::string& path)
{
    // Links that meet again below (a diamond) list everything under them once per way down:
    // 38 such links listed one file 524,288 times.
    if (++m_listed[key] > kMostListings)
        throw std::runtime_error("links in the folder list " + path + " more than " + std::to_string(kMostListings) +
                                 " times; the scan was ended");
}

void FolderSeler::reSelectFolder(const std::string& folderPath, const std::shared_ptr<FileData>& parent)
{
    // One listing buffer per depth, kept for the next folder at that depth.
    const size_t depth = m_onPath.size();
    while (m_entryBuffers.size() < depth)
        m_entryBuffers.push_back(std::make_unique<char[]>(FolderEntries::kBufferSize));
    FolderEntries dir(folderPath, m_entryBuffers[depth - 1].get());
    if (!dir.isOpen())
        throw std::runtime_error(errnoText("cannot list", folderPath, errno));
    const int dirFd = dir.fd();

    for (;;) {
        if (stoped())
            return;
        FolderEntries::Entry entry;
        if (!dir.next(entry)) {
            if (errno != 0)
                throw std::runtime_error(errnoText("cannot list", folderPath, errno));
            return;
        }
        const std::string name = entry.name;
        if (name == "." || name == "..")
            continue;

        // Links are followed: a link to a file counts as a file, a link to a folder as a folder.
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) {
            const int err = errno;
            struct stat own {};
            const bool brokenLink = ::fstatat(dirFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
            // A dangling or looping link, or an entry removed since the listing: nothing to send.
            if (brokenLink || err == ENOENT)
                continue;
            throw std::runtime_error(errnoText("cannot examine", joined(folderPath, name), err));
        }

        if (S_ISREG(st.st_mode)) {
            if (m_cfg && !m_cfg->enableFile(extensionOf(name)))
                continue;
            if (isOldAgentState(folderPath, name, static_cast<int64_t>(st.st_size)))
                continue;
            if (entry.type == DT_LNK || entry.type == DT_UNKNOWN)
                countListing(FolderKey(st.st_dev, st.st_ino), joined(folderPath, name));
            // Each text is written into the record's own memory, kept when it is made again.
            const std::shared_ptr<FileData> f = m_records.take();
            f->m_pid = parent->m_id;
            f->m_pidRoot = m_fd->m_id;
            joinInto(f->m_pathLoc, folderPath, name);
            f->m_nameLoc = name;
            f->m_lenLoc = static_cast<int64_t>(st.st_size);
            relativeInto(f->m_pathRel, parent->m_pathRel, name);
            f->m_pathSvr = f->m_pathRel;
            m_fd->m_lenLoc += f->m_lenLoc;
            m_fd->m_fileCount += 1;
            entFile2(f);
            fileFound(f);
            if (!stoped())
                entProcess(m_fd->m_fileCount, m_fd->m_lenLoc);
        } else if (S_ISDIR(st.st_mode)) {
            const FolderKey key(st.st_dev, st.st_ino);
            if (key == m_stateKey)
                continue;  // the agent's own state: never uploaded
            if (std::find(m_onPath.begin(), m_onPath.end(), key) != m_onPath.end())
                continue;  // a link back up the tree: walking it again would never end
            auto d = std::make_shared<FileData>();
            joinInto(d->m_pathLoc, folderPath, name);
            countListing(key, d->m_pathLoc);
            d->m_pid = parent->m_id;
            d->m_pidRoot = m_fd->m_id;
            d->m_nameLoc = name;
            relativeInto(d->m_pathRel, parent->m_pathRel, name);
            d->m_isFile = false;
            m_fd->m_folderCount += 1;
            entFolder(d);
            m_folders.push_back(d);
            m_onPath.push_back(key);
            reSelectFolder(d->m_pathLoc, d);
            m_onPath.pop_back();
        }
    }
}
