#include "component/BlockWriter.h"

#include <algorithm>
#include <cctype>
#include <QCoreApplication>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/signals2/connection.hpp>
#include <curl/curl.h>

#include "biz/AppConfig.h"
#include "component/CryptTool.h"
#include "component/SharedBudget.h"
#include "component/JsonTool.h"
#include "io/MapFile.h"
#include "md5/Md5Crypto.h"
#include "model/FileData.h"
#include "network/http/CurlHandlePool.h"
#include "network/http/HttpHeader.h"
#include "network/http/WebClient.h"
#include "network/http/WebForm.h"
#include "utils/Compressor.h"
#include "utils/DeflateStream.h"
#include "utils/Encoder.h"
#include "utils/UnitConvert.h"
#include "utils/UtilsTool.h"
#include "utils/AgentLog.h"

namespace {

const char* const kAgentName = "Skylift7";

// PKCS#7 always adds 1..16 bytes: the next multiple of 16 strictly above len.
int64_t padded(int64_t len) { return len - (len % 16) + 16; }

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

BlockWriter::Geometry BlockWriter::geometry(int64_t blockSize, int64_t lenLoc, int32_t blockIndex)
{
    Geometry g;
    if (blockSize <= 0)
        return g;
    g.offset = static_cast<int64_t>(blockIndex) * blockSize;
    g.offsetCry = static_cast<int64_t>(blockIndex) * padded(blockSize);
    g.size = std::max<int64_t>(0, std::min(blockSize, lenLoc - g.offset));
    const int64_t n = lenLoc > 0 ? (lenLoc + blockSize - 1) / blockSize : 0;
    if (n > 0)
        g.lenLocSec = padded(blockSize) * (n - 1) + padded(lenLoc - (n - 1) * blockSize);
    return g;
}

SecByteBlockPtr BlockWriter::compress(const CompressData& cpr, const SecByteBlockPtr& data)
{
    if (!cpr.open || !data)
        return data;
    if (boost::algorithm::iequals(cpr.type, "gzip"))
        return Compressor::gzip(data);
    if (boost::algorithm::iequals(cpr.type, "zip"))
        return Compressor::zlib(data);
    return data;
}

SecByteBlockPtr BlockWriter::compress(const CompressData& cpr, const uint8_t* data, size_t len)
{
    return compress(cpr, std::make_shared<CryptoPP::SecByteBlock>(data, len));
}

SecByteBlockPtr BlockWriter::compress(const SecByteBlockPtr& data) const
{
    return m_cfg ? compress(m_cfg->compress, data) : data;
}

SecByteBlockPtr BlockWriter::compress(const CryptoPP::SecByteBlock& data) const
{
    return compress(std::make_shared<CryptoPP::SecByteBlock>(data));
}

SecByteBlockPtr BlockWriter::compress(const uint8_t* data, size_t len) const
{
    return compress(std::make_shared<CryptoPP::SecByteBlock>(data, len));
}

// Fields come from the page and from the server's first answer. A CR or LF would end our line
// and start one of theirs, and a name holding ':' or blanks would not be one name, so such an
// entry is dropped rather than sent. The framing lines are ours alone: a forged length or
// transfer coding would cut the body where the sender of the field chose.
bool BlockWriter::headerSafe(const std::string& name, const std::string& value)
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

uint16_t BlockWriter::curlToCode(int curlCode)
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

BlockWriter::Verdict BlockWriter::judge(int curlCode, uint64_t status, const std::string& body, int64_t blockOffset,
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

BlockWriter::~BlockWriter() = default;

bool BlockWriter::postRun(Nivora::IO::MapFile& mf, int32_t blockCount, int32_t first)
{
    if (first >= blockCount)
        return true;
    if (!m_file || !m_cfg) {
        entError(0, std::string());
        return false;
    }
    // The task's snapshot: no later "init" changes it under a running file.
    const AppConfig& cfg = *m_cfg;
    try {
        if (cfg.security.encrypt && !m_cipher)
            m_cipher = CryptTool(&cfg).newCipher();
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("BlockWriter", "The block cipher cannot be set up: %1").arg(QString::fromStdString(e.what())));
        entError(0, std::string());
        return false;
    }
    std::unique_ptr<CurlHandleLease> lease;
    m_keepRun = cfg.m_keepConnection;
    if (m_keepRun) {
        lease = std::make_unique<CurlHandleLease>();
        m_runHandle = lease->get();
    } else {
        // A handle that has only ever closed its connections, taken back for the next run (the
        // next file of a folder worker) instead of a new one per run.
        lease = std::make_unique<CurlHandleLease>(CurlHandlePool::closing());
        m_runHandle = lease->get();
    }
    m_window.reset();
    m_errorThread = std::thread::id();
    const int lanes = std::max(1, std::min(cfg.m_blockInFlight, kMostInFlight));
    // A run holds a block per lane and one being prepared: across every upload of the agent
    // that stays within the block memory budget, later runs waiting (two runs at a 1 GiB
    // RangeSize took 4.1 GB).
    const SharedBudget::Hold memory(SharedBudget::blockMemory(), std::max<int64_t>(m_file->m_blockSize, 0) * (lanes + 1),
                                    [this] { return stopped(); });
    if (!memory) {
        m_runHandle = nullptr;
        return false;  // stopped while it waited
    }
    bool complete = false;
    if (lanes == 1 || blockCount - first < 2) {
        complete = postInOrder(mf, cfg, blockCount, first, blockCount);
    } else {
        // The first block goes alone: its answer may carry "fields" that every later block sends.
        const int32_t from = first == 0 ? 1 : first;
        complete = (first > 0 || postInOrder(mf, cfg, blockCount, 0, 1)) && !stopped() &&
                   postWindow(mf, cfg, blockCount, from, lanes);
    }
    m_runHandle = nullptr;
    return complete;
}

bool BlockWriter::postInOrder(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, int32_t first,
                              int32_t end)
{
    prepareOrFail(mf, cfg, first, m_slots[first % 2]);
    // The next block is prepared on the helper thread while this one travels; without a thread
    // to be had, it is prepared when it is needed, on this one. The helper's work uses mf, cfg
    // and a slot, so it is waited for on every way out of this function.
    enum class Next { None, OnHelper, Deferred };
    Next next = Next::None;
    bool complete = true;
    if (!m_keepRun)
        m_next = &m_nextConnection;
    for (int32_t i = first; i < end; ++i) {
        Slot& now = m_slots[i % 2];
        Slot& after = m_slots[(i + 1) % 2];
        const auto prepareNext = [this, &mf, &cfg, &after, i] { prepareOrFail(mf, cfg, i + 1, after); };
        if (i + 1 < end && now.ready && !stopped())
            next = m_helper.start(prepareNext) ? Next::OnHelper : Next::Deferred;
        m_anotherFollows = i + 1 < end;
        if (!transmit(mf, blockCount, now, m_runHandle)) {
            complete = false;
            break;
        }
        m_file->m_lenSvr.fetch_add(now.g.size);
        emitComplete(static_cast<uint64_t>(now.g.size));
        // A stop that comes after the last block is stored changes nothing: the file is complete.
        if (stopped() && i + 1 < blockCount) {
            complete = false;
            break;
        }
        if (i + 1 < end) {
            if (next == Next::None) {
                complete = false;  // nothing was prepared (a stop came first): nothing more to send
                break;
            }
            if (next == Next::OnHelper)
                m_helper.wait();
            else
                prepareNext();
            next = Next::None;
        }
    }
    // A failed or stopped run drops the block prepared in advance; a deferred one never runs.
    if (next == Next::OnHelper)
        m_helper.wait();
    // Nor is a connection opened for a block that will not go now kept open.
    m_next = nullptr;
    m_anotherFollows = false;
    m_nextConnection.drop();
    return complete;
}

bool BlockWriter::postWindow(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, int32_t first,
                             int lanes)
{
    // The lanes share the form's head and tail: made once, before any of them starts.
    if (m_formHead.empty() && !makeForm()) {
        emitError(0, std::string());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_windowMt);
        m_window.next = first;
        m_window.contiguous = first;
    }
    m_window.windowed = true;
    // Every lane has a block slot and a connection of its own; the first lane runs on this
    // thread with the run's handle, the others on threads that are joined before this returns.
    std::vector<std::unique_ptr<Lane>> all;
    for (int n = 0; n < lanes; ++n) {
        auto lane = std::make_unique<Lane>();
        if (n == 0) {
            lane->handle = m_runHandle;
        } else if (m_keepRun) {
            lane->lease = std::make_unique<CurlHandleLease>();
            lane->handle = lane->lease->get();
        } else {
            lane->own = std::make_unique<CurlEasy>();
            lane->handle = lane->own.get();
        }
        all.push_back(std::move(lane));
    }
    std::vector<std::thread> threads;
    for (size_t n = 1; n < all.size(); ++n) {
        try {
            threads.emplace_back([this, &mf, &cfg, blockCount, lane = all[n].get()] { runLane(mf, cfg, blockCount, *lane); });
        } catch (const std::system_error&) {
            break;  // fewer lanes: the blocks simply wait for the ones there are
        }
    }
    runLane(mf, cfg, blockCount, *all[0]);
    for (auto& t : threads)
        t.join();
    m_window.windowed = false;
    std::lock_guard<std::mutex> lock(m_windowMt);
    return m_window.contiguous == blockCount;
}

void BlockWriter::runLane(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, Lane& lane)
{
    try {
        runLaneBlocks(mf, cfg, blockCount, lane);
    } catch (const std::exception&) {
        // Out of memory for the window's books: this lane ends as a failed block would.
        {
            std::lock_guard<std::mutex> lock(m_windowMt);
            m_window.failed = true;
        }
        emitError(0, std::string());
    }
}

void BlockWriter::runLaneBlocks(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, Lane& lane)
{
    for (;;) {
        int32_t index = 0;
        {
            std::lock_guard<std::mutex> lock(m_windowMt);
            if (m_window.failed || stopped() || m_window.next >= blockCount)
                return;
            index = m_window.next++;
        }
        {
            // One block is read at a time: the file's position, the cipher and the compressor
            // are the run's, shared by the lanes.
            std::lock_guard<std::mutex> lock(m_prepareMt);
            prepareOrFail(mf, cfg, index, lane.slot);
        }
        if (!transmit(mf, blockCount, lane.slot, lane.handle)) {
            std::lock_guard<std::mutex> lock(m_windowMt);
            m_window.failed = true;
            return;
        }
        acknowledge(index, lane.slot.g.size);
    }
}

void BlockWriter::acknowledge(int32_t index, int64_t size)
{
    // The record's length on the server only ever grows over the run of blocks stored from the
    // start, so the resume point saved from it never passes a block still in flight.
    std::vector<int64_t> joined;
    {
        std::lock_guard<std::mutex> lock(m_windowMt);
        m_window.acked[index] = size;
        for (auto it = m_window.acked.find(m_window.contiguous); it != m_window.acked.end();
             it = m_window.acked.find(m_window.contiguous)) {
            joined.push_back(it->second);
            m_file->m_lenSvr.fetch_add(it->second);
            m_window.acked.erase(it);
            ++m_window.contiguous;
        }
    }
    for (const int64_t bytes : joined)
        emitComplete(static_cast<uint64_t>(bytes));
}

void BlockWriter::emitError(uint16_t code, const std::string& msg)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    // With several blocks in flight the owner hears of the first failure only: the blocks still
    // in flight then are not its cause.
    if (m_window.windowed) {
        if (m_errorThread == std::thread::id())
            m_errorThread = std::this_thread::get_id();
        if (m_errorThread != std::this_thread::get_id())
            return;
    }
    entError(code, msg);
}

void BlockWriter::emitProcess(uint64_t total, uint64_t len, uint64_t share)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    entProcess(total, len, share);
}

void BlockWriter::emitComplete(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    entComplete(bytes);
}

void BlockWriter::prepareOrFail(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t index, Slot& slot)
{
    slot.index = index;
    slot.ready = false;
    slot.code = 0;
    try {
        prepare(mf, cfg, index, slot);
    } catch (const std::exception& e) {
        // Out of memory for the block or its wrappings, or a cipher failure: the block is not sent.
        agentLog().warning(QCoreApplication::translate("BlockWriter", "Block %1 failed: %2").arg(QString::number(index), QString::fromStdString(e.what())));
        slot.ready = false;
        slot.code = 0;
    }
}

void BlockWriter::prepare(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t index, Slot& slot)
{
    // Every block of a run is cut with the record's block size (the one its progress file was
    // made with), so offsets always line up with what the server already holds.
    const int64_t rangeSize = m_file->m_blockSize > 0 ? m_file->m_blockSize : cfg.getRangeSize();
    const int64_t lenLoc = m_file->m_lenLoc;
    const Geometry g = geometry(rangeSize, lenLoc, index);
    slot.g = g;

    // A block that cannot be read whole (the file shrank, or a read failed) is never posted:
    // the server would store a short block as if it were complete. An empty file is the one
    // exception: it travels as one empty block, so the server creates it too.
    const bool emptyFile = lenLoc == 0 && index == 0;
    if (g.size <= 0 && !emptyFile) {
        slot.code = 2;
        return;
    }
    // Only these two names compress; any other type sends the bytes as they are.
    const bool gzip = cfg.compress.open && boost::algorithm::iequals(cfg.compress.type, "gzip");
    const bool zlib = cfg.compress.open && boost::algorithm::iequals(cfg.compress.type, "zip");
    const size_t plainLen = static_cast<size_t>(g.size);
    mf.Seek(g.offset);
    slot.blockSizeCry = slot.blockSizeCpr = 0;
    // The run's largest block: whole blocks are read into room for it, taken on the first only.
    const size_t largest = static_cast<size_t>(std::max<int64_t>(0, std::min(rangeSize, lenLoc)));
    const bool read = gzip || zlib ? readPacked(mf, cfg, plainLen, gzip, slot)
                                   : readWhole(mf, cfg, plainLen, largest, slot);
    if (!read) {
        slot.code = 2;
        return;
    }
    if (cfg.compress.open)
        slot.blockSizeCpr = static_cast<int64_t>(slot.len);
    slot.blockMd5 = cfg.m_blockMd5 ? Md5Crypto::calc(slot.bytes, slot.len) : std::string();
    slot.ready = true;
}

bool BlockWriter::readWhole(Nivora::IO::MapFile& mf, const AppConfig& cfg, size_t plainLen, size_t largest, Slot& slot)
{
    slot.block.reserve(BlockCipher::cipherLen(largest));  // with its padding
    uint8_t* const bytes = slot.block.data();
    slot.bytes = bytes;
    slot.len = plainLen;
    if (!cfg.security.encrypt)
        return plainLen == 0 || mf.ReadBlock(bytes, plainLen) == plainLen;
    // Each piece is encrypted in place right after it is read, while it is still in the
    // processor's cache; the block is then never read back from memory whole.
    m_cipher->begin();
    size_t done = 0, out = 0;
    while (done < plainLen) {
        const size_t n = std::min(kCipherPiece, plainLen - done);
        if (mf.ReadBlock(bytes + done, n) != n)
            return false;
        out += m_cipher->update(bytes + done, n, bytes + out);
        done += n;
    }
    out += m_cipher->finish(bytes + out);
    slot.len = out;
    slot.blockSizeCry = static_cast<int64_t>(out);
    return true;
}

bool BlockWriter::readPacked(Nivora::IO::MapFile& mf, const AppConfig& cfg, size_t plainLen, bool gzip, Slot& slot)
{
    // Encryption always comes before compression. The block passes through both a piece at a
    // time, so only the compressed bytes are ever held whole. Pieces of 64 KiB, with the padding
    // in the last one, compress to the very stream the whole block would.
    const bool encrypt = cfg.security.encrypt;
    const size_t streamLen = encrypt ? BlockCipher::cipherLen(plainLen) : plainLen;
    slot.packed.reserve(DeflateStream::bound(streamLen));
    m_staging.reserve(kPackPiece + 16);
    if (!m_deflate)
        m_deflate = std::make_unique<DeflateStream>(gzip ? DeflateStream::Format::Gzip : DeflateStream::Format::Zlib);
    DeflateStream& z = *m_deflate;
    z.begin(slot.packed);
    if (encrypt)
        m_cipher->begin();
    size_t done = 0;
    do {
        const size_t n = std::min(kPackPiece, plainLen - done);
        if (n > 0 && mf.ReadBlock(m_staging.data(), n) != n)
            return false;
        done += n;
        size_t out = n;
        if (encrypt) {
            out = m_cipher->update(m_staging.data(), n, m_staging.data());
            if (done == plainLen)
                out += m_cipher->finish(m_staging.data() + out);
        }
        z.put(m_staging.data(), out);
    } while (done < plainLen);
    if (encrypt)
        slot.blockSizeCry = static_cast<int64_t>(streamLen);
    slot.len = z.finish();
    slot.bytes = slot.packed.data();
    return true;
}

bool BlockWriter::transmit(const Nivora::IO::MapFile& mf, int32_t blockCount, const Slot& slot, CurlEasy* handle)
{
    uint16_t code = slot.code;
    std::string msg;
    // The block was read while the one before it travelled; a file cut below its end since
    // then no longer holds it, and the server must not store it as if it did.
    const bool stillThere = mf.CurrentSize() >= slot.g.offset + slot.g.size;
    if (slot.ready && !stillThere)
        code = 2;
    try {
        if (slot.ready && stillThere && send(blockCount, slot, handle, code, msg))
            return true;
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("BlockWriter", "Block %1 failed: %2").arg(QString::number(slot.index), QString::fromStdString(e.what())));
        code = 0;
        msg.clear();
    }
    emitError(code, msg);
    return false;
}

bool BlockWriter::makeForm()
{
    WebForm form;
    form.addField("pathSvr", Encoder::base64_encode(m_file->m_pathSvr.c_str()))
        .addField("pathRel", Encoder::base64_encode(m_file->m_pathRel.c_str()))
        .addField("pathLoc", Encoder::base64_encode(m_file->m_pathLoc.c_str()))
        .addFileHead("block", "file");
    if (!form.good())
        return false;
    m_formHead.assign(reinterpret_cast<const char*>(form.getData()), static_cast<size_t>(form.getLength()));
    m_formTail = form.fileTail();
    return true;
}

bool BlockWriter::send(int32_t blockCount, const Slot& slot, CurlEasy* handle, uint16_t& code, std::string& msg)
{
    const AppConfig& cfg = *m_cfg;  // postRun has seen that there is one
    const Geometry& g = slot.g;
    const int32_t blockIndex = slot.index;
    const int64_t lenLoc = m_file->m_lenLoc;
    const int64_t blockSize = g.size;
    // In order, what the server holds once this block is stored; with blocks in flight, the
    // end of this block (what it holds once the blocks before it are stored too).
    const int64_t lenSvrAfter = m_window.windowed ? g.offset + blockSize : m_file->m_lenSvr.load() + blockSize;
    const std::string perSvr = UnitConvert::toRational(static_cast<double>(lenSvrAfter), static_cast<double>(lenLoc));

    // The block goes out from its own buffer, between the form's head and tail. Those depend only
    // on the record's paths and the process's boundary, so they are made once per run.
    if (m_formHead.empty() && !makeForm()) {
        code = 0;
        return false;
    }

    const bool encrypt = cfg.security.encrypt;
    const bool cpr = cfg.compress.open;
    HttpHeader head;
    // HTTP/1.1 keeps the connection by default; HTTP/1.0 blocks say that they end it.
    if (!m_keepRun)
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
        .addParam("blockSizeCry", slot.blockSizeCry, encrypt)
        .addParam("blockSizeCpr", slot.blockSizeCpr, cpr)
        .addParam("blockCpr", std::string(cpr ? "true" : "false"))
        .addParam("blockCprType", cfg.compress.type, cpr)
        .addParam("blockEncrypt", std::string(encrypt ? "true" : "false"))
        .addParam("blockEncryptAgo", cfg.security.algorithm, encrypt)
        .addParam("perSvr", perSvr)
        .addParam("lenLoc", lenLoc)
        .addParam("lenSvr", lenSvrAfter)
        .addParam("complete", std::string("false"))
        .addParam("lenLocSec", g.lenLocSec, encrypt)
        .addParam("blockMd5", slot.blockMd5, cfg.m_blockMd5)
        .addParam("token", CryptTool(&cfg).token(m_file, "block"));
    if (static_cast<int64_t>(blockIndex) + 1 == blockCount)
        head.addParam("complete", std::string("true"));
    // The page's fields come last and never take the name of one of our lines in any letter
    // case: a server reads "lenloc" as the "lenLoc" it cuts the file to.
    if (m_fields)
        for (const auto& kv : *m_fields)
            if (headerSafe(kv.first, kv.second))
                head.addParamIfFree(kv.first, kv.second);

    WebClient client;
    client.setAuth(cfg.m_authType, cfg.m_authName, cfg.m_authPass);
    client.m_proxyUrl = cfg.m_proxyUrl;
    client.m_proxyPwd = cfg.m_proxyPwd;
    client.setStoped(m_stoped);
    client.setHead(&head);
    client.setHandle(handle);
    client.setKeepConnection(m_keepRun);
    if (m_next)
        client.setNextConnection(m_next, m_anotherFollows);
    client.setPostPieces(m_formHead, slot.bytes, static_cast<int64_t>(slot.len), m_formTail, blockSize);

    int curlCode = -1;
    const boost::signals2::scoped_connection sent =
        client.entSend.connect([this](uint64_t total, uint64_t len, uint64_t biz) { emitProcess(total, len, biz); });
    // The owner hears of a failed transfer at once (code 0), and of its mapped code when post returns.
    const boost::signals2::scoped_connection failedNow =
        client.entError.connect([this](uint16_t) { emitError(0, std::string()); });
    const boost::signals2::scoped_connection failedCode =
        client.entError.connect([&curlCode](uint16_t rc) { curlCode = curlToCode(rc); });

    client.request(boost::algorithm::trim_copy(cfg.m_url), std::string(), kAgentName);

    Verdict verdict = judge(curlCode, client.getStatus(), client.getBody(), g.offset, blockIndex == 0);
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
                             .arg(QString::number(blockIndex), QString::fromStdString(m_file->m_pathLoc), QString::fromStdString(verdict.msg)));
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
