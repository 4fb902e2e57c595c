#include "model/FileData.h"

#include <cmath>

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
#include "utils/UtilsTool.h"

namespace fs = boost::filesystem;

FileData::FileData() : m_id(GuidTool::gen(true)) {}

FileData::FileData(const std::string& path, const std::string& pid) : m_id(GuidTool::gen(true)), m_pid(pid)
{
    setPathLoc(path);
    m_blockCount = 0;
}

std::shared_ptr<FileData> FileData::build(AppConfig* cfg, TaskMgr* tsk)
{
    auto f = std::make_shared<FileData>();
    f->m_cfg = cfg;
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
    return m_blockSize > 0 ? m_blockSize : configuredBlockSize();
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
    m_pathCfg = genCfgPath();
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

void FileData::setFields(Json::Value& v)
{
    if (v.isNull())
        return;
    std::lock_guard<std::mutex> lock(m_fields_mt);
    for (const std::string& name : v.getMemberNames())
        m_fields.emplace(name, v[name].asString());
}

void FileData::setFields(const std::string& text)
{
    Json::Value v;
    if (!text.empty() && JsonTool::loadText(text, v))
        setFields(v);
}

void FileData::mergeFields(const Json::Value& v)
{
    if (v.isNull())
        return;
    std::lock_guard<std::mutex> lock(m_fields_mt);
    for (const std::string& name : v.getMemberNames())
        m_fields[name] = v[name].asString();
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
        .attr("token", CryptTool(m_cfg).token(toPtr(), "init"))
        .attr("fields", m_fields)
        .attr("duration", MediaFile(m_pathLoc).duration());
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

std::string FileData::genCfgPath() const
{
    const fs::path p(m_pathLoc);
    const std::string name = p.stem().string() + "." + Encoder::crc(m_id).substr(0, 6) + ".db";
    return Nivora::IO::Directory::pathCombin(p.parent_path().string(), name);
}

void FileData::saveCfg()
{
    Json::Value v(Json::objectValue);
    toJson(v);
    Nivora::IO::File::WriteAll(m_pathCfg.c_str(), JsonTool::toString(v));
}

void FileData::loadCfg()
{
    Json::Value v;
    if (m_pathCfg.empty() || !JsonTool::loadFile(m_pathCfg, v) || !v.isObject())
        return;
    JsonReader(v)
        .attr("pathLoc", m_pathLoc)
        .attr("pathSvr", m_pathSvr)
        .attr("md5", m_md5)
        .attr("id", m_id)
        .attr("lenLoc", m_lenLoc)
        .attr("lenSvr", m_lenSvr)
        .attr("blockSize", m_blockSize)
        .attr("fields", m_fields);
}

void FileData::delCfg()
{
    boost::system::error_code ec;
    fs::remove(m_pathCfg, ec);
}
