#include "component/BlockRequest.h"

#include <cctype>
#include <utility>
#include <QCoreApplication>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <curl/curl.h>

#include "biz/AppConfig.h"
#include "component/CryptTool.h"
#include "component/JsonTool.h"
#include "model/FileData.h"
#include "network/http/HttpHeader.h"
#include "network/http/WebClient.h"
#include "network/http/WebForm.h"
#include "utils/AgentLog.h"
#include "utils/Encoder.h"
#include "utils/UnitConvert.h"

namespace {

const char* const kAgentName = "Skylift7";

// "offset" as a JSON integer or a text of decimal digits; anything else counts as 0.
int64_t offsetOf(const Json::Value& v)
{
    if (v.type() == Json::intValue || v.type() == Json::uintValue)
        return v.asInt64();
    if (!v.isString())
        return 0;
    const std::string s = boost::algorithm::trim_copy(v.asString());
    const size_t digits = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (s.size() == digits || s.size() > digits + 18)
        return 0;
    for (size_t i = digits; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return 0;
    return std::stoll(s);
}

// A member that a header line can carry as text (not an object or an array).
bool scalar(const Json::Value& v) { return !v.isObject() && !v.isArray(); }

}  // namespace

// Fields come from the page and from the server's first answer. A CR or LF would end our line
// and start one of theirs, and a name holding ':' or blanks would not be one name, so such an
// entry is dropped rather than sent. The framing lines are ours alone: a forged length or
// transfer coding would cut the body where the sender of the field chose.
bool BlockRequest::headerSafe(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find_first_of(":\r\n \t\v\f") != std::string::npos)
        return false;
    if (value.find_first_of("\r\n") != std::string::npos)
        return false;
    // Lines the transfer library writes for us (framing, host, credentials) are ours too.
    for (const char* own : {"Content-Length", "Transfer-Encoding", "Host", "Expect", "Authorization",
                            "Proxy-Authorization"})
        if (boost::algorithm::iequals(name, own))
            return false;
    return true;
}

uint16_t BlockRequest::curlToCode(int curlCode)
{
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return 12;
    case CURLE_RECV_ERROR:
        return 1;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return 14;
    default:
        return 0;
    }
}

BlockRequest::Verdict BlockRequest::judge(int curlCode, uint64_t status, const std::string& body, int64_t blockOffset,
                                          bool firstBlock)
{
    Verdict v;
    if (curlCode >= 0) {
        v.code = static_cast<uint16_t>(curlCode);
        return v;
    }
    if (status != 200) {
        v.code = status == 500 ? 11 : 0;
        return v;
    }
    Json::Value answer;
    if (!JsonTool::loadText(body, answer) || !answer.isObject()) {
        v.code = 11;
        return v;
    }
    if (firstBlock && answer.isMember("fields")) {
        const Json::Value& fields = answer["fields"];
        bool readable = fields.isObject();
        if (readable)
            for (const std::string& name : fields.getMemberNames())
                readable = readable && scalar(fields[name]);
        if (!readable) {
            v.code = 11;
            return v;
        }
        v.fields = fields;
    }
    const Json::Value& msg = answer["msg"];
    if (msg.isString() || (scalar(msg) && !msg.isNull()))
        v.msg = msg.asString();
    if (offsetOf(answer["offset"]) != blockOffset) {
        v.code = 0;
        v.fields = Json::Value();
        return v;
    }
    v.stored = true;
    v.msg.clear();
    return v;
}

BlockRequest::BlockRequest(std::shared_ptr<FileData> file, const std::map<std::string, std::string>* fields,
                           std::shared_ptr<const AppConfig> cfg, std::shared_ptr<std::atomic<bool>> stop, bool keep)
    : m_file(std::move(file)), m_fields(fields), m_cfg(std::move(cfg)), m_stoped(std::move(stop)), m_keep(keep)
{
    if (!m_file)
        return;
    WebForm form;
    form.addField("pathSvr", Encoder::base64_encode(m_file->m_pathSvr.c_str()))
        .addField("pathRel", Encoder::base64_encode(m_file->m_pathRel.c_str()))
        .addField("pathLoc", Encoder::base64_encode(m_file->m_pathLoc.c_str()))
        .addFileHead("block", "file");
    if (!form.good())
        return;
    m_formHead.assign(reinterpret_cast<const char*>(form.getData()), static_cast<size_t>(form.getLength()));
    m_formTail = form.fileTail();
    m_formGood = true;
}

BlockRequest::~BlockRequest() = default;

void BlockRequest::headerOf(const BlockSource::Body& body, int32_t blockCount, int64_t lenSvrAfter,
                            HttpHeader& head) const
{
    const AppConfig& cfg = *m_cfg;
    const BlockSource::Geometry& g = body.g;
    const int32_t blockIndex = body.index;
    const int64_t lenLoc = m_file->m_lenLoc;
    const int64_t blockSize = g.size;
    const std::string perSvr = UnitConvert::toRational(static_cast<double>(lenSvrAfter), static_cast<double>(lenLoc));
    const bool encrypt = cfg.security.encrypt;
    const bool cpr = cfg.compress.open;
    // HTTP/1.1 keeps the connection by default; HTTP/1.0 blocks say that they end it.
    if (!m_keep)
        head.addParam("Connection", "Close");
    head.setCookie(cfg.m_cookie);
    head.addParam("id", m_file->m_id)
        .addParam("pid", m_file->m_pid)
        .addParam("pidRoot", m_file->m_pidRoot)
        .addParam("md5", m_file->m_md5)
        .addParam("blockOffset", g.offset)
        .addParam("blockOffsetCry", g.offsetCry, encrypt)
        .addParam("blockCount", static_cast<int64_t>(blockCount))
        .addParam("blockIndex", static_cast<int64_t>(blockIndex) + 1)
        .addParam("blockSize", blockSize)
        .addParam("blockSizeCry", body.blockSizeCry, encrypt)
        .addParam("blockSizeCpr", body.blockSizeCpr, cpr)
        .addParam("blockCpr", std::string(cpr ? "true" : "false"))
        .addParam("blockCprType", cfg.compress.type, cpr)
        .addParam("blockEncrypt", std::string(encrypt ? "true" : "false"))
        .addParam("blockEncryptAgo", cfg.security.algorithm, encrypt)
        .addParam("perSvr", perSvr)
        .addParam("lenLoc", lenLoc)
        .addParam("lenSvr", lenSvrAfter)
        .addParam("complete", std::string("false"))
        .addParam("lenLocSec", g.lenLocSec, encrypt)
        .addParam("blockMd5", body.blockMd5, cfg.m_blockMd5)
        .addParam("token", CryptTool(&cfg).token(m_file, "block"));
    if (static_cast<int64_t>(blockIndex) + 1 == blockCount)
        head.addParam("complete", std::string("true"));
    // The page's fields come last and never take the name of one of our lines in any letter
    // case: a server reads "lenloc" as the "lenLoc" it cuts the file to.
    if (m_fields)
        for (const auto& kv : *m_fields)
            if (headerSafe(kv.first, kv.second))
                head.addParamIfFree(kv.first, kv.second);
}

bool BlockRequest::post(const BlockSource::Body& body, int32_t blockCount, int64_t lenSvrAfter, const Route& route,
                        uint16_t& code, std::string& msg) const
{
    code = 0;
    msg.clear();
    if (!m_file || !m_cfg || !m_formGood)
        return false;
    const AppConfig& cfg = *m_cfg;
    HttpHeader head;
    headerOf(body, blockCount, lenSvrAfter, head);

    WebClient client;
    client.setAuth(cfg.m_authType, cfg.m_authName, cfg.m_authPass);
    client.m_proxyUrl = cfg.m_proxyUrl;
    client.m_proxyPwd = cfg.m_proxyPwd;
    client.setStoped(m_stoped);
    client.setHead(&head);
    client.setHandle(route.handle);
    client.setKeepConnection(m_keep);
    if (route.next)
        client.setNextConnection(route.next, route.anotherFollows);
    client.setPostPieces(m_formHead, body.bytes, static_cast<int64_t>(body.len), m_formTail, body.g.size);

    int curlCode = -1;
    // The client goes at the end of this call, and its listeners with it.
    client.entSend.connect([this](uint64_t total, uint64_t len, uint64_t biz) {
        if (onSent)
            onSent(total, len, biz);
    });
    // The owner hears of a failed transfer at once (code 0), and of its mapped code when post returns.
    client.entError.connect([this](uint16_t) {
        if (onTransferFailed)
            onTransferFailed();
    });
    client.entError.connect([&curlCode](uint16_t rc) { curlCode = curlToCode(rc); });

    client.request(boost::algorithm::trim_copy(cfg.m_url), std::string(), kAgentName);

    Verdict verdict = judge(curlCode, client.getStatus(), client.getBody(), body.g.offset, body.index == 0);
    if (client.answerTooLarge()) {
        // Nothing a server says about one block needs a mebibyte: take it for a failed server.
        verdict.stored = false;
        verdict.code = 11;
        verdict.msg = "the server's answer is larger than 1 MiB";
    } else if (curlCode >= 0 && !stopped()) {
        // Say why the transfer failed (a refused TLS certificate, say), in the log and to the page.
        verdict.msg = client.errorText();
        // The run's end says why it failed; the block's own answer is detail.
        agentLog().debug(QCoreApplication::translate("BlockWriter", "Block %1 of %2 was not stored: %3")
                             .arg(QString::number(body.index), QString::fromStdString(m_file->m_pathLoc),
                                  QString::fromStdString(verdict.msg)));
    }
    if (!verdict.stored) {
        code = verdict.code;
        msg = verdict.msg;
        return false;
    }
    if (!verdict.fields.isNull())
        m_file->mergeFields(verdict.fields);
    return true;
}
