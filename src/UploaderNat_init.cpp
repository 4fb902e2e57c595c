// "init": the session's settings from the page's "config" object.
#include <algorithm>
#include <sstream>

#include <QStringList>

#include "AgentVersion.h"
#include "UploaderNat.h"
#include "network/http/SpeedLimiter.h"
#include "utils/JsonReader.h"

namespace {

// The leading decimal integer of a text, 0 when there is none.
int64_t leadingInteger(const std::string& text)
{
    // Reads like stream extraction: leading spaces are skipped and the number stops at the first
    // non-digit, so " 12abc" gives 12. Text that starts with no number, or a number beyond long
    // long's range, fails extraction and gives 0.
    std::istringstream in(text);
    long long v = 0;
    return (in >> v) ? v : 0;
}

// Pins a 64-bit value into int32_t's range; for example, 5000000000 becomes 2147483647, and
// -5000000000 becomes INT32_MIN.
int32_t clampInt32(int64_t v)
{
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

// Thread counts: at most 10, and at least one worker.
int32_t threadCount(int32_t v) { return std::min(10, std::max(1, v)); }

}  // namespace

void UploaderNat::init(Json::Value& cmd)
{
    // Without a "config" member, nothing changes, not even the speed limit.
    if (!cmd.isObject() || !cmd.isMember("config"))
        return;
    Json::Value& config = cmd["config"];
    // The upload cap is the whole agent's: any "init" that names it changes it, a later one too,
    // while every other setting stays as the first "init" made it.
    applySpeedLimit(config);
    // From the second "init" on, only the speed limit above is applied.
    if (m_inited)
        return;
    // An empty array counts as an empty object: both configure nothing.
    if (config.isNull() || ((config.isObject() || config.isArray()) && config.empty()))
        return;

    // Whatever follows may change a setting, even when it fails halfway: tasks created from now
    // on take a new snapshot; running ones keep theirs.
    m_cfgSnapshot.reset();

    // These defaults stand for any key the config lacks.
    std::string filter = "*", initDir, filesLimit = "0", sizeLimit = "21474836480";
    std::string authType, authName, authPass, crypto = "md5", rangeSize = "1048576";
    std::string cookie, url, encode = "utf-8", proxyUrl, proxyPwd, logFile;
    bool multiSelect = true, blockMd5 = false, debug = false;
    // saveTm starts from the current setting, so a config without "ProcSaveTm" keeps it.
    int32_t fdChildLimit = 0, md5Thread = 3, fdThread = 3, saveTm = m_cfg.m_tmSaveProc;
    int64_t fdSizeLimit = 0;

    JsonReader(config)
        .attr("FileFilter", filter)
        .attr("AllowMultiSelect", multiSelect)
        .attr("InitDir", initDir)
        .attr("FilesLimit", filesLimit)
        .attr("FileSizeLimit", sizeLimit)
        .attr("FdChildLimit", fdChildLimit)
        .attr("FdSizeLimit", fdSizeLimit)
        .attr("Authenticate", authType)
        .attr("AuthName", authName)
        .attr("AuthPass", authPass)
        .attr("CryptoType", crypto)
        .attr("RangeSize", rangeSize)
        .attr("Cookie", cookie)
        .attr("UrlPost", url)
        .attr("EncodeType", encode)
        .attr("Md5Thread", md5Thread)
        .attr("FolderThread", fdThread)
        .attr("BlockMd5", blockMd5)
        .attr("ProcSaveTm", saveTm)
        .attr("ProxyUrl", proxyUrl)
        .attr("ProxyPwd", proxyPwd)
        .attr("Debug", debug)
        .attr("LogFile", logFile);

    // A "Proxy" object replaces the flat "ProxyUrl"/"ProxyPwd". They are cleared first, so
    // {"Proxy":{"url":"x"}} leaves the password empty even when "ProxyPwd" was given.
    const Json::Value& proxy = config["Proxy"];
    if (!proxy.isNull()) {
        // The object is copied because proxy is only a const reference.
        Json::Value copy = proxy;
        proxyUrl.clear();
        proxyPwd.clear();
        JsonReader(copy).attr("url", proxyUrl).attr("pwd", proxyPwd);
    }

    // m_cfg.init runs first, so the setters below take precedence over whatever it set for the
    // same fields.
    m_cfg.init(config);
    JsonReader(config).attr("KeepConnection", m_cfg.m_keepConnection);
    int32_t inFlight = 1;
    JsonReader(config).attr("BlockInFlight", inFlight);
    // BlockInFlight is held to 1..8: 0 becomes 1 and 20 becomes 8.
    m_cfg.m_blockInFlight = std::min(8, std::max(1, inFlight));

    Json::Value& keepAlive = config["KeepAlive"];
    // A null or empty "KeepAlive" leaves the keep-alive time as it was. A "time" of 0 or less
    // becomes 30.
    if (!keepAlive.isNull() && !((keepAlive.isObject() || keepAlive.isArray()) && keepAlive.empty())) {
        int32_t time = 30;
        JsonReader(keepAlive).attr("time", time);
        m_cfg.m_tmKeepAlive = time > 0 ? time : 30;
    }

    m_AllowMultiSelect = multiSelect;
    // A filter of "*" keeps the dialog filter already in place.
    if (filter != "*")
        m_FileFilter = combinFilter(filter);
    if (!initDir.empty())
        m_initDir = initDir;
    // An empty "FilesLimit" keeps the previous limit; "abc" sets it to 0.
    if (!filesLimit.empty())
        m_filesLimit = clampInt32(leadingInteger(filesLimit));

    m_cfg.setSizeLmtCustom(leadingInteger(sizeLimit));
    m_cfg.setFilter(filter);
    m_cfg.m_fdSizeLimit = fdSizeLimit;
    m_cfg.m_fdChildLimit = fdChildLimit;

    // For example, 0 becomes 1 worker and 16 becomes 10.
    m_cfg.m_md5Thread = threadCount(md5Thread);
    m_cfg.m_fdThread = threadCount(fdThread);
    m_cfg.m_blockMd5 = blockMd5;
    m_cfg.m_tmSaveProc = saveTm;
    m_cfg.m_proxyUrl = proxyUrl;
    m_cfg.m_proxyPwd = proxyPwd;
    m_cfg.setCrypto(crypto);
    m_cfg.setCookie(cookie);
    m_cfg.setAuthType(authType);
    m_cfg.setAuthName(authName);
    m_cfg.setAuthPass(authPass);
    m_cfg.setRangeSize(clampInt32(leadingInteger(rangeSize)));
    m_cfg.setEncode(encode);
    m_cfg.setUrl(url);

    m_inited = true;
    Json::Value reply(Json::objectValue);
    reply["name"] = "load_complete";
    reply["browser"] = "edge";
    reply["version"] = UPLOAD_AGENT_PROTOCOL;
    sendJson(reply);
    // m_cfgSnapshot was reset above, so this takes a new snapshot of the finished settings.
    m_heartBt.setCfg(configSnapshot());
    m_heartBt.start();
}

void UploaderNat::applySpeedLimit(Json::Value& config)
{
    if (!config.isObject() || !config.isMember("SpeedLimit"))
        return;
    int64_t limit = -1;
    JsonReader(config).attr("SpeedLimit", limit);
    // A negative value, or -1 left in place when the key cannot be read, keeps the current cap.
    if (limit >= 0)
        SpeedLimiter::uploads().setRate(limit);
}

QString UploaderNat::combinFilter(const std::string& filter)
{
    const QString trimmed = QString::fromStdString(filter).trimmed();
    // Blank or "*" text means every file. The trimmed text serves only this test; the split below
    // uses the text as given.
    if (trimmed.isEmpty() || trimmed == QLatin1String("*"))
        return QStringLiteral("Any files(*)");
    QStringList list;
    for (const QString& piece : QString::fromStdString(filter).split(QLatin1Char(',')))
        list << QStringLiteral("*.") + piece;
    // With a single piece, "pdf" gives "*.pdf;;*.pdf": the combined entry comes first, then each
    // extension.
    list.prepend(list.join(QLatin1Char(' ')));
    return list.join(QStringLiteral(";;"));
}
