#include "model/FileData.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <QCoreApplication>
#include <sys/stat.h>
#include <utility>

#include <boost/filesystem.hpp>

#include "biz/AppConfig.h"
#include "component/CryptTool.h"
#include "component/JsonTool.h"
#include "component/MediaFile.h"
#include "io/Directory.h"
#include "io/File.h"
#include "utils/Encoder.h"
#include "utils/GuidTool.h"
#include "utils/JsonReader.h"
#include "utils/JsonWriter.h"
#include "utils/StateDir.h"
#include "utils/UnitConvert.h"
#include "utils/UtilsTool.h"
#include "utils/AgentLog.h"

namespace fs = boost::filesystem;

FileData::FileData() : m_id(GuidTool::gen(true)) {}

FileData::FileData(std::string id) : m_id(std::move(id)) {}

void FileData::renew()
{
    // Every member FileData() sets. A member added to the class must be set here too: the size
    // check below fails until it is looked at. The size is that of the usual 64-bit standard
    // library; other layouts (another library, its debug mode) skip the check.
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI && !defined(_GLIBCXX_DEBUG) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    static_assert(sizeof(FileData) == 504, "a member was added: renew() must set it too");
#endif
    m_isFile = true;
    m_complete = false;
    m_sqlID = 0;
    m_lenSvr.store(0);
    m_lenLoc = 0;
    m_pathLoc.clear();
    m_nameLoc.clear();
    m_pathSvr.clear();
    m_pathRel.clear();
    m_pathCfg.clear();
    m_md5.clear();
    GuidTool::create(true, m_id);
    m_pid.clear();
    m_token.clear();
    m_pidRoot.clear();
    m_blockSize = kUsualBlockSize;
    m_blockCount = 0;
    m_lenStamp.store(-1);
    m_timeStamp.store(-1);
    {
        std::lock_guard<std::mutex> lock(m_fields_mt);
        m_fields.clear();
    }
    m_cfg.reset();
    m_tsk = nullptr;
}

FileData::FileData(const std::string& path, const std::string& pid) : m_id(GuidTool::gen(true)), m_pid(pid)
{
    setPathLoc(path);
    m_blockCount = 0;
}

std::shared_ptr<FileData> FileData::build(std::shared_ptr<const AppConfig> cfg, TaskMgr* tsk)
{
    auto f = std::make_shared<FileData>();
    f->m_cfg = std::move(cfg);
    f->m_tsk = tsk;
    f->m_blockSize = f->configuredBlockSize();
    return f;
}

int32_t FileData::configuredBlockSize() const
{
    return m_cfg && m_cfg->m_blockSize > 0 ? m_cfg->m_blockSize : m_blockSize;
}

int32_t FileData::geometryBlockSize() const
{
    // A resumed record keeps the block size its progress file was made with, so its encrypted
    // lengths agree with the blocks the uploader cuts.
    if (m_blockSize > 0)
        return m_blockSize;
    // A progress file may say 0, and a record may have no configuration: blocks are never cut
    // by 0 bytes.
    const int32_t configured = configuredBlockSize();
    return configured > 0 ? configured : kUsualBlockSize;
}

void FileData::setPathLoc(const std::string& path)
{
    m_pathLoc = path;
    m_lenLoc = static_cast<int64_t>(fs::file_size(path));
    const int64_t b = m_blockSize > 0 ? m_blockSize : 1;
    m_blockCount = static_cast<int32_t>((m_lenLoc + b - 1) / b);
    m_nameLoc = fs::path(path).filename().string();
}

FileData& FileData::operator=(Json::Value& v)
{
    JsonReader(v)
        .attr("lenSvr", m_lenSvr)
        .attr("pathLoc", m_pathLoc)
        .attr("pathSvr", m_pathSvr)
        .attr("id", m_id)
        .attr("fields", m_fields);
    m_blockSize = configuredBlockSize();
    return *this;
}

void FileData::load_file(Json::Value& v)
{
    *this = v;
    setPathLoc(m_pathLoc);
    placeCfg();
    loadCfg();
}

int32_t FileData::blockSizeSec() const
{
    const int32_t b = geometryBlockSize();
    return b - (b % 16) + 16;
}

int64_t FileData::lenLocSec()
{
    const int64_t b = geometryBlockSize();
    const int64_t n = (m_lenLoc + b - 1) / b;
    m_blockCount = static_cast<int32_t>(n);
    if (n <= 0)
        return 0;
    const int64_t last = m_lenLoc - (n - 1) * b;
    return UtilsTool::sm4AlignBlockSize(static_cast<int>(b)) * (n - 1) + UtilsTool::sm4AlignBlockSize(static_cast<int>(last));
}

namespace {

// A field's value as its header line carries it: texts as they are, numbers and booleans as
// their text, a nested object or array as its compact JSON text, null as "".
std::string fieldText(const Json::Value& v)
{
    if (v.isObject() || v.isArray()) {
        std::string s = JsonTool::toString(v);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    return v.asString();
}

}  // namespace

void FileData::setFields(Json::Value& v)
{
    if (!v.isObject())
        return;
    std::lock_guard<std::mutex> lock(m_fields_mt);
    for (const std::string& name : v.getMemberNames())
        m_fields.emplace(name, fieldText(v[name]));
}

void FileData::setFields(const std::string& text)
{
    Json::Value v;
    if (!text.empty() && JsonTool::loadText(text, v))
        setFields(v);
}

void FileData::mergeFields(const Json::Value& v)
{
    if (!v.isObject())
        return;
    std::lock_guard<std::mutex> lock(m_fields_mt);
    for (const std::string& name : v.getMemberNames())
        m_fields[name] = fieldText(v[name]);
}

void FileData::mergeFields(const std::map<std::string, std::string>& m)
{
    std::lock_guard<std::mutex> lock(m_fields_mt);
    for (const auto& kv : m)
        m_fields[kv.first] = kv.second;
}

std::string FileData::fieldsToStr() const { return JsonTool::toString(fieldsCopy()); }

std::map<std::string, std::string> FileData::fieldsCopy() const
{
    std::lock_guard<std::mutex> lock(m_fields_mt);
    return m_fields;
}

void FileData::toJson(Json::Value& v)
{
    const std::string name = fs::path(m_pathLoc).filename().string();
    const auto dot = name.rfind('.');
    const int64_t lenOnDisk = Nivora::IO::File::file_size(m_pathLoc);

    JsonWriter(v)
        .attr("nameLoc", name)
        .attr("ext", dot == std::string::npos ? std::string() : name.substr(dot))
        .attr("lenLoc", lenOnDisk)
        .attr("lenLocSec", lenLocSec())
        .attr("lenSvr", m_lenSvr.load())
        .attr("sizeLoc", Nivora::IO::File::file_len(m_pathLoc))
        .attr("pathLoc", m_pathLoc)
        .attr("pathSvr", m_pathSvr)
        .attr("pathRel", m_pathRel)
        .attr("md5", m_md5)
        .attr("id", m_id)
        .attr("pid", m_pid)
        .attr("pidRoot", m_pidRoot)
        .attr("blockSize", m_blockSize)
        .attr("blockSizeSec", blockSizeSec())
        .attr("token", CryptTool(m_cfg.get()).token(toPtr(), "init"))
        .attr("fields", fieldsCopy())
        .attr("duration", MediaFile(m_pathLoc).duration());
}

namespace {

// Whether all eight bytes of w are printable ASCII other than quote and backslash. Each test
// is exact for the word as a whole (a borrow only ever follows a byte that already failed).
bool plainWord(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    const uint64_t control = (w - ones * 0x20) & ~w & highs;  // some byte below 0x20
    return ((w & highs) | control | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\')) | hasZero(w ^ (ones * 0x7f))) ==
           0;
}

// A text as the compact writer quotes it. Printable ASCII other than quote and backslash stands
// as it is; anything else (rare in file names) takes the writer's own escaping, so the two can
// never differ.
void appendQuoted(std::string& out, const std::string& s)
{
    // Eight bytes at a time (file names and paths are long and nearly always plain; the listing
    // quotes a dozen texts per file). The last word overlaps the one before it, and a text under
    // eight bytes is padded with plain ones, so no byte is ever looked at on its own.
    const char* const p = s.data();
    const size_t n = s.size();
    bool plain = true;
    if (n < 8) {
        uint64_t w = 0x6161616161616161ULL;  // "aaaaaaaa"
        std::memcpy(&w, p, n);
        plain = plainWord(w);
    } else {
        for (size_t i = 0; plain && i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            plain = plainWord(w);
        }
        if (plain && n % 8 != 0) {
            uint64_t w;
            std::memcpy(&w, p + n - 8, sizeof w);
            plain = plainWord(w);
        }
    }
    if (!plain) {
        std::string q = JsonTool::toString(Json::Value(s));
        if (!q.empty() && q.back() == '\n')
            q.pop_back();
        out += q;
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

// name is a member name with its quotes and colon, e.g. "\"id\":".
template <size_t N>
void appendMember(std::string& out, const char (&name)[N], const std::string& value)
{
    out.append(name, N - 1);
    appendQuoted(out, value);
    out += ',';
}

template <size_t N>
void appendMember(std::string& out, const char (&name)[N], int64_t value)
{
    out.append(name, N - 1);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
    out += ',';
}

}  // namespace

void FileData::appendJsonText(std::string& out, int64_t lenOnDisk)
{
    // The values toJson writes, each worked out the same way; one size query serves both
    // lengths (toJson asks twice).
    const std::string name = fs::path(m_pathLoc).filename().string();
    if (lenOnDisk < 0)
        lenOnDisk = Nivora::IO::File::file_size(m_pathLoc);
    // Tokens are off unless the page turns them on: no tool is set up for nothing.
    const std::string token = m_cfg && m_cfg->security.token ? CryptTool(m_cfg.get()).token(toPtr(), "init") : std::string();
    appendJsonText(out, name, lenOnDisk, token);
}

void FileData::appendJsonText(std::string& out, const std::string& name, int64_t lenOnDisk, const std::string& token)
{
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const int64_t sec = lenLocSec();
    const std::map<std::string, std::string> fields = fieldsCopy();
    // Only media files are opened; every other file has the same unknown length.
    static const std::string unknownDuration = MediaFile::unknownDuration();
    const std::string duration = MediaFile::probes(ext) ? MediaFile(m_pathLoc).duration() : unknownDuration;

    // Members in the writer's order: sorted by name.
    out += '{';
    appendMember(out, "\"blockSize\":", static_cast<int64_t>(m_blockSize));
    appendMember(out, "\"blockSizeSec\":", static_cast<int64_t>(blockSizeSec()));
    appendMember(out, "\"duration\":", duration);
    appendMember(out, "\"ext\":", ext);
    if (!fields.empty()) {
        out += "\"fields\":{";
        for (const auto& kv : fields) {
            appendQuoted(out, kv.first);
            out += ':';
            appendQuoted(out, kv.second);
            out += ',';
        }
        out.back() = '}';
        out += ',';
    }
    appendMember(out, "\"id\":", m_id);
    appendMember(out, "\"lenLoc\":", lenOnDisk);
    appendMember(out, "\"lenLocSec\":", sec);
    appendMember(out, "\"lenSvr\":", m_lenSvr.load());
    appendMember(out, "\"md5\":", m_md5);
    appendMember(out, "\"nameLoc\":", name);
    appendMember(out, "\"pathLoc\":", m_pathLoc);
    appendMember(out, "\"pathRel\":", m_pathRel);
    appendMember(out, "\"pathSvr\":", m_pathSvr);
    appendMember(out, "\"pid\":", m_pid);
    appendMember(out, "\"pidRoot\":", m_pidRoot);
    appendMember(out, "\"sizeLoc\":", UnitConvert::toUnit(lenOnDisk));
    appendMember(out, "\"token\":", token);
    out.back() = '}';
}

void FileData::toJsonOrPath(Json::Value& v)
{
    try {
        toJson(v);
    } catch (const std::exception&) {
        v["pathLoc"] = m_pathLoc;
        v["nameLoc"] = m_nameLoc;
    }
}

std::string FileData::cfgName() const
{
    return fs::path(m_pathLoc).stem().string() + "." + Encoder::crc(m_id).substr(0, 6) + ".db";
}

std::string FileData::genCfgPath() const
{
    const std::string place = StateDir::placeFor(m_pathLoc, cfgName());
    // Without a home there is no state folder: the old place beside the file is all there is.
    return place.empty() ? legacyCfgPath() : place;
}

std::string FileData::legacyCfgPath() const
{
    return Nivora::IO::Directory::pathCombin(fs::path(m_pathLoc).parent_path().string(), cfgName());
}

void FileData::placeCfg()
{
    m_pathCfg = genCfgPath();
    std::string error;
    if (!StateDir::adopt(legacyCfgPath(), m_pathCfg, error))
        agentLog().warning(QCoreApplication::translate("FileData", "Saved state could not be moved into the state folder: %1")
                               .arg(QString::fromStdString(error)));
}

bool FileData::stampFile()
{
    struct stat st {};
    if (::stat(m_pathLoc.c_str(), &st) != 0)
        return false;
    m_lenStamp = static_cast<int64_t>(st.st_size);
    m_timeStamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool FileData::saveCfg(std::string& error)
{
    if (m_lenStamp < 0)
        stampFile();
    // The stamps before the resume point: see m_lenStamp.
    const int64_t lenFile = m_lenStamp, timeFile = m_timeStamp;
    Json::Value v(Json::objectValue);
    toJson(v);
    v["lenFile"] = static_cast<Json::Int64>(lenFile);
    v["timeFile"] = static_cast<Json::Int64>(timeFile);
    if (!StateDir::prepare(m_pathCfg, error))
        return false;
    return Nivora::IO::File::ReplaceAll(m_pathCfg, JsonTool::toString(v), error);
}

namespace {

// A member that must be absent or a non-negative integer (or a text of one).
bool countMember(const Json::Value& v, const char* name)
{
    const Json::Value& m = v[name];
    if (m.isNull())
        return true;
    if (m.isString()) {
        const std::string s = m.asString();
        return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
    }
    return m.isInt64() && m.asInt64() >= 0;
}

bool textMember(const Json::Value& v, const char* name) { return v[name].isNull() || v[name].isString(); }

// Absent, or an object of texts, numbers and booleans.
bool fieldsMember(const Json::Value& v)
{
    const Json::Value& m = v["fields"];
    if (m.isNull())
        return true;
    if (!m.isObject())
        return false;
    for (const auto& name : m.getMemberNames())
        if (m[name].isObject() || m[name].isArray())
            return false;
    return true;
}

// Why a progress file cannot be taken as this record's, or "" when it can.
std::string progressFault(const Json::Value& v, const std::string& pathLoc)
{
    if (!v.isObject())
        return "not a JSON object";
    for (const char* name : {"lenSvr", "lenLoc", "blockSize", "lenFile", "timeFile"})
        if (!countMember(v, name))
            return std::string("\"") + name + "\" is not a count";
    for (const char* name : {"pathLoc", "pathSvr", "md5", "id"})
        if (!textMember(v, name))
            return std::string("\"") + name + "\" is not a text";
    const int64_t block = JsonTool::toInt64(v["blockSize"]);
    if (block > INT32_MAX)
        return "\"blockSize\" is too large";
    if (!fieldsMember(v))
        return "\"fields\" is not an object of texts";
    if (v["pathLoc"].asString() != pathLoc)
        return "it belongs to " + v["pathLoc"].asString();
    return std::string();
}

}  // namespace

void FileData::loadCfg()
{
    if (m_pathCfg.empty())
        return;
    std::string text;
    const auto read = Nivora::IO::File::ReadNoFollow(m_pathCfg, text);
    if (read == Nivora::IO::File::ReadResult::Missing)
        return;
    Json::Value v;
    std::string fault;
    if (read != Nivora::IO::File::ReadResult::Ok)
        fault = "not a readable file";
    else if (!JsonTool::loadText(text, v))
        fault = "not JSON";
    else
        fault = progressFault(v, m_pathLoc);
    if (!fault.empty()) {
        agentLog().warning(QCoreApplication::translate("FileData", "The progress file %1 is ignored: %2").arg(QString::fromStdString(m_pathCfg), QString::fromStdString(fault)));
        return;
    }

    // Blocks read from another state of the file are not what the server should keep.
    FileData now;
    now.m_pathLoc = m_pathLoc;
    if (!now.stampFile() || JsonTool::toInt64(v["lenFile"]) != now.m_lenStamp || !v.isMember("timeFile") ||
        JsonTool::toInt64(v["timeFile"]) != now.m_timeStamp) {
        agentLog().info(QCoreApplication::translate("FileData", "The progress file %1 is ignored: %2 changed since it was saved; the upload starts over")
                            .arg(QString::fromStdString(m_pathCfg), QString::fromStdString(m_pathLoc)));
        m_lenSvr = 0;
        return;
    }
    m_lenStamp = now.m_lenStamp.load();
    m_timeStamp = now.m_timeStamp.load();
    JsonReader(v)
        .attr("pathSvr", m_pathSvr)
        .attr("md5", m_md5)
        .attr("lenSvr", m_lenSvr)
        .attr("blockSize", m_blockSize)
        .attr("fields", m_fields);
}

void FileData::delCfg()
{
    boost::system::error_code ec;
    fs::remove(m_pathCfg, ec);
    fs::remove(m_pathCfg + "-journal", ec);
    // State an earlier layout left beside the file goes as well.
    if (!m_pathLoc.empty() && legacyCfgPath() != m_pathCfg) {
        const std::string legacy = legacyCfgPath();
        struct stat st {};
        if (::lstat(legacy.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            fs::remove(legacy, ec);
    }
}
