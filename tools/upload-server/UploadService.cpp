/*
 * Handles every request the network layer hands over and chooses an Outcome. A POST to any path
 * other than /_control and /_report is a block upload. handleBlock parses the block, takes a
 * matching fault rule, decodes with the current key, then stores or refuses the block, and logs
 * one report entry. The control endpoint replaces fault rules, the key and the report state. The
 * key and the per-file contiguous ends each have their own mutex because handle may run on several
 * threads at once.
 */
#include "UploadService.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "BlockDecoder.h"
#include "BlockReport.h"
#include "BlockRequest.h"
#include "CompactJson.h"
#include "HexText.h"
#include "IncomingRequest.h"
#include "ServerOptions.h"
#include "TextTools.h"

namespace {

// Empty indentation makes the writer emit the whole value on one line.
std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Only status and body are set; every other Outcome field keeps its default.
Outcome json(int status, const Json::Value& v)
{
    Outcome o;
    o.status = status;
    o.body = compact(v);
    return o;
}

Outcome error(int status, const std::string& msg)
{
    Json::Value v;
    v["ok"] = false;
    v["error"] = msg;
    return json(status, v);
}

// Comments are allowed in control bodies. On a syntax error it returns false and err holds the
// reader's message.
bool parseJson(std::string_view text, Json::Value& out, std::string& err)
{
    Json::CharReaderBuilder b;
    b["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &out, &err);
}

// The usual answers, written straight as text (the same text as json() writes).
Outcome stored(std::int64_t offset)
{
    // Sets no status, so the Outcome's default status is used. The body is {"offset":N}.
    Outcome o;
    o.body.reserve(32);
    CompactJson(o.body).beginObject().key("offset").number(offset).endObject();
    return o;
}

// Same shape as stored(), but with -1 where stored() puts the block's offset, plus the reason in
// "msg".
Outcome refused(const std::string& msg)
{
    Outcome o;
    CompactJson(o.body).beginObject().key("msg").text(msg).key("offset").number(-1).endObject();
    return o;
}

}  // namespace

UploadService::UploadService(const ServerOptions& options)
    : m_store(options.store), m_log(options.reportPath), m_quiet(options.quiet), m_discard(options.discard), m_key(options.key)
{
    // Rules from the command line go in in their order. FaultRule::fromText throws on a bad rule,
    // which fails construction.
    for (const auto& text : options.faults)
        m_faults.add(FaultRule::fromText(text));
}

std::optional<std::string> UploadService::key() const
{
    // Returns a copy taken under the lock, so a control request that replaces the key meanwhile
    // cannot tear it.
    std::lock_guard<std::mutex> lk(m_keyMt);
    return m_key;
}

bool UploadService::isBlockRequest(std::string_view method, std::string_view target)
{
    // The query string is cut off before comparing: "POST /_control?x=1" is not a block, but "POST
    // /abc?x=1" is.
    const std::string_view path = target.substr(0, target.find('?'));
    return method == "POST" && path != "/_control" && path != "/_report";
}

Outcome UploadService::handle(const IncomingRequest& req)
{
    // Checked first, so a POST to any path except the two endpoints is a block; GET / and GET
    // /_health return the status, and e.g. PUT /foo gets 404.
    if (isBlockRequest(req.method, req.target))
        return handleBlock(req);
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/_control") {
        if (req.method == "POST")
            return handleControl(req);
        if (req.method == "GET")
            return status();
        return error(405, "use GET or POST");
    }
    if (path == "/_report")
        return handleReport(req);
    if (req.method == "GET" && (path == "/" || path == "/_health"))
        return status();
    return error(404, "not found: POST a block to any other path");
}

Outcome UploadService::status() const
{
    Json::Value v;
    v["ok"] = true;
    v["store"] = m_store.dir();
    v["keySet"] = key().has_value();
    m_faults.toJson(v["faults"]);
    return json(200, v);
}

Outcome UploadService::handleReport(const IncomingRequest& req)
{
    // Resets the log, the gauge's maximum and the connection tally, the same three things
    // resetReport does in a control body.
    if (req.method == "DELETE") {
        m_log.clear();
        m_gauge.resetMax();
        m_connections.reset();
        Json::Value v;
        v["ok"] = true;
        return json(200, v);
    }
    if (req.method != "GET")
        return error(405, "use GET or DELETE");
    // The gauge and connection members go into the report object before "count" and "requests".
    Json::Value extra(Json::objectValue);
    m_gauge.toJson(extra);
    m_connections.toJson(extra);
    Outcome o;
    o.body = m_log.toJsonText(extra);
    return o;
}

Outcome UploadService::handleControl(const IncomingRequest& req)
{
    Json::Value v;
    std::string err;
    // err stays empty when the body is valid JSON but not an object, so then no detail is
    // appended.
    if (!parseJson(req.body, v, err) || !v.isObject())
        return error(400, "the control body must be a JSON object" + (err.empty() ? "" : ": " + err));
    try {
        // Read everything first, so a bad member changes nothing.
        std::vector<FaultRule> rules;
        bool clear = v.get("clear", false).asBool();
        if (v.isMember("mode")) {
            // A non-string mode becomes "" and falls through to FaultRule::fromJson, which decides
            // whether the rule is valid.
            const std::string mode = v["mode"].isString() ? v["mode"].asString() : "";
            if (mode == "none" || mode == "clear")
                clear = true;
            else
                rules.push_back(FaultRule::fromJson(v));
        }
        if (v.isMember("faults")) {
            if (!v["faults"].isArray())
                throw std::invalid_argument("\"faults\" must be an array");
            for (const auto& r : v["faults"])
                rules.push_back(FaultRule::fromJson(r));
        }
        bool setKey = false;
        std::optional<std::string> newKey;
        // {"key": null} still sets setKey with newKey unset, so the key is removed rather than
        // left as it was.
        if (v.isMember("key")) {
            setKey = true;
            if (v["key"].isString())
                newKey = v["key"].asString();
            else if (!v["key"].isNull())
                throw std::invalid_argument("\"key\" must be a text or null");
        }
        // Read after "key", so keyHex wins when a body gives both.
        if (v.isMember("keyHex")) {
            std::string bytes;
            if (!v["keyHex"].isString() || !HexText::decode(v["keyHex"].asString(), bytes))
                throw std::invalid_argument("\"keyHex\" must be hexadecimal text");
            setKey = true;
            newKey = bytes;
        }

        // Clearing comes before adding, so {"clear":true,"faults":[...]} replaces the rules
        // instead of appending to them.
        if (clear)
            m_faults.clear();
        for (auto& r : rules)
            m_faults.add(std::move(r));
        if (setKey) {
            std::lock_guard<std::mutex> lk(m_keyMt);
            m_key = newKey;
        }
        if (v.get("resetReport", false).asBool()) {
            m_log.clear();
            m_gauge.resetMax();
            m_connections.reset();
        }
    } catch (const std::exception& e) {
        return error(400, e.what());
    }
    // Answers with the status, so the caller sees the rules and key state just set.
    return status();
}

std::int64_t UploadService::contiguousEnd(const std::string& id) const
{
    std::lock_guard<std::mutex> lk(m_endsMt);
    const auto it = m_ends.find(id);
    // A file with no stored block counts as stored up to byte 0.
    return it == m_ends.end() ? 0 : it->second;
}

void UploadService::noteStored(const std::string& id, std::int64_t offset, std::int64_t length)
{
    std::lock_guard<std::mutex> lk(m_endsMt);
    std::int64_t& end = m_ends[id];
    // The end grows only for a block that starts at or before it. With the end at 4096, a block at
    // 8192 leaves it at 4096; a later block at 4096 of 4096 bytes raises it to 8192 without
    // counting the block already seen at 8192.
    if (offset <= end)
        end = std::max(end, offset + length);
}

Outcome UploadService::handleBlock(const IncomingRequest& req)
{
    BlockRequest block;
    const bool parsed = block.parse(req);
    BlockReport report(req, block);

    // Faults are counted per block request, whatever the checks say.
    const std::optional<FaultRule> fault = m_faults.take(block.blockIndex(), block.id());
    if (fault)
        report.setFault(FaultRule::nameOf(fault->mode));

    std::string msg = parsed ? std::string() : block.error();
    std::optional<BlockDecoder> decoder;
    if (parsed) {
        // The key is read once per block, so a key changed during decoding applies from the next
        // request on.
        decoder.emplace(block, key());
        decoder->decode();
        report.setDecoded(*decoder);
        msg = decoder->message();
    }

    Outcome out;
    Json::Value answer;
    bool stored = false;
    std::optional<std::int64_t> truncatedTo;
    using Mode = FaultRule::Mode;
    // False whenever no rule matched, so the final else path handles normal requests.
    auto is = [&fault](Mode m) { return fault && fault->mode == m; };
    if (is(Mode::Status)) {
        out = json(fault->status, Json::Value(Json::objectValue));
    } else if (is(Mode::NotJson)) {
        out.body = fault->body;
        out.contentType = "text/plain";
    } else if (is(Mode::WrongOffset)) {
        // Deliberately one byte past the real block offset.
        answer["offset"] = static_cast<Json::Int64>(block.blockOffset() + 1);
        answer["msg"] = fault->msg;
        out = json(200, answer);
    } else if (is(Mode::Drop)) {
        // These three only set the kind; the connection acts on it, and the block is neither
        // stored nor noted.
        out.kind = Outcome::Kind::Drop;
    } else if (is(Mode::Reset)) {
        out.kind = Outcome::Kind::Reset;
    } else if (is(Mode::Stall)) {
        out.kind = Outcome::Kind::Stall;
    } else {
        // A block that completes its file carries the file's length: the stored copy follows it,
        // so a file that shrank and was sent again from its start keeps no stale tail.
        std::optional<std::int64_t> length;
        std::int64_t lenLoc = 0;
        const std::string* lenLine = block.header("lenLoc");
        // Truncation applies only with the complete flag and a non-negative lenLoc: lenLoc "-5" or
        // "abc" stores without a length.
        if (block.flag("complete") && lenLine && TextTools::toInt64(*lenLine, lenLoc) && lenLoc >= 0)
            length = lenLoc;
        std::string err;
        // Stored up to 4096: a block at 8192 is refused, a block at 0 or 4096 passes. An earlier
        // error message takes precedence.
        if (msg.empty() && is(Mode::InOrder) && block.blockOffset() > contiguousEnd(block.id()))
            msg = "block out of order: the file is stored up to byte " + std::to_string(contiguousEnd(block.id())) +
                  " only (injected fault)";
        if (msg.empty() && !m_discard && !m_store.write(block.id(), block.blockOffset(), decoder->plain(), length, err))
            msg = err;
        stored = msg.empty() && !m_discard;
        // Noted even with --discard, so the inOrder fault still works when nothing is written.
        if (msg.empty())
            noteStored(block.id(), block.blockOffset(), static_cast<std::int64_t>(decoder->plain().size()));
        // truncatedTo is reported only when the block was really written with a length.
        if (stored && length)
            truncatedTo = *length;
        if (!msg.empty()) {
            out = refused(msg);
        } else if (is(Mode::Fields)) {
            answer["offset"] = static_cast<Json::Int64>(block.blockOffset());
            // Without configured fields, the answer echoes the block's id as svrFileId.
            if (fault->fieldsJson.empty())
                answer["fields"]["svrFileId"] = block.id();
            else
                parseJson(fault->fieldsJson, answer["fields"], err);
            out = json(200, answer);
        } else {
            // Qualified with :: because the local bool named stored hides the helper.
            out = ::stored(block.blockOffset());
        }
        // Stored and answered as usual; only the sending waits, on the connection's timer.
        if (is(Mode::Delay))
            out.delay = std::chrono::milliseconds(fault->ms);
        // Answered as usual, then the connection ends, whatever the client asked for.
        out.closeAfter = is(Mode::Close);
    }

    // Indexed by the numeric value of Outcome::Kind, so this order follows that enum's order.
    static const char* const kinds[] = {"answer", "drop", "reset", "stall"};
    report.setResult(msg, stored, truncatedTo);
    report.setAnswer(kinds[static_cast<int>(out.kind)], out, is(Mode::Delay) ? std::optional<int>(fault->ms) : std::nullopt);
    std::string beforeSeq, afterSeq;
    // The entry comes in two halves so that RequestLog::add can put its sequence number between
    // them.
    report.write(beforeSeq, afterSeq);
    m_log.add(beforeSeq, afterSeq);

    if (!m_quiet) {
        // One write per line keeps lines of parallel uploads apart.
        const std::string line = req.method + ' ' + req.target + " id=" + block.id() +
                                 " blockIndex=" + std::to_string(block.blockIndex()) +
                                 " offset=" + std::to_string(block.blockOffset()) + " -> " +
                                 kinds[static_cast<int>(out.kind)] + ' ' +
                                 (out.kind == Outcome::Kind::Answer ? out.body : std::string()) +
                                 (out.delay.count() > 0 ? " after " + std::to_string(out.delay.count()) + " ms" : "") +
                                 '\n';
        // The line is built as one string first, so one write sends it whole.
        std::cout << line << std::flush;
    }
    return out;
}
