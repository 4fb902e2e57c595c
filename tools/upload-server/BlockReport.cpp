/*
 * Writes one block request's report entry as compact JSON text, split around a "seq" member that
 * the log inserts. The setters keep only pointers and views to the request, decoder and outcome,
 * so write reads them when it is called and they must still be alive then. Members are written by
 * hand in ascending name order at every level, with "seq" falling between "paths" and "sizes".
 * writeNamed sorts and merges lists of named texts whose order and repeats are not known in
 * advance.
 */
#include "BlockReport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "BlockDecoder.h"
#include "BlockRequest.h"
#include "CompactJson.h"
#include "Digests.h"
#include "IncomingRequest.h"
#include "Outcome.h"

namespace {

using Member = std::pair<std::string_view, std::string_view>;

// An object of named texts as a jsoncpp object holds them: sorted by name, one member per name.
// Repeated names keep the last value, or with join all of them in order, joined by ", ".
void writeNamed(CompactJson& json, std::vector<Member> members, bool join)
{
    // stable_sort keeps equal names in arrival order. Names compare by byte, so the case of a
    // letter matters.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    json.beginObject();
    for (std::size_t i = 0; i < members.size();) {
        std::size_t end = i + 1;
        while (end < members.size() && members[end].first == members[i].first)
            ++end;
        json.key(members[i].first);
        // Example: the lines X: a and X: b give "b" without join and "a, b" with join.
        if (!join || end == i + 1) {
            json.text(members[end - 1].second);
        } else {
            std::string all(members[i].second);
            for (std::size_t k = i + 1; k < end; ++k)
                all.append(", ").append(members[k].second);
            json.text(all);
        }
        i = end;
    }
    json.endObject();
}

// This copies name/value pairs from any container of pairs as views, which point into that
// container and must not outlive it.
template <class Pairs>
std::vector<Member> membersOf(const Pairs& pairs)
{
    std::vector<Member> members;
    members.reserve(pairs.size());
    for (const auto& p : pairs)
        members.emplace_back(p.first, p.second);
    return members;
}

}  // namespace

// msg is kept as a view, so its text must outlive the report.
void BlockReport::setResult(std::string_view msg, bool stored, std::optional<std::int64_t> truncatedTo)
{
    m_msg = msg;
    m_stored = stored;
    m_truncatedTo = truncatedTo;
}

void BlockReport::setAnswer(const char* action, const Outcome& out, std::optional<int> delayMs)
{
    m_action = action;
    m_out = &out;
    m_delayMs = delayMs;
}

void BlockReport::write(std::string& beforeSeq, std::string& afterSeq) const
{
    beforeSeq.clear();
    // The reserve is an estimate of 512 bytes plus 96 per header line, so typical entries need no
    // regrowth.
    beforeSeq.reserve(512 + m_req.headers.size() * 96);
    CompactJson json(beforeSeq);
    json.beginObject();

    json.key("answer").beginObject().key("action").text(m_action);
    // body, closed, delayMs and status are written only for an outcome of kind Answer. Any other
    // kind records only the action.
    if (m_out && m_out->kind == Outcome::Kind::Answer) {
        json.key("body").text(m_out->body);
        if (m_out->closeAfter)
            json.key("closed").boolean(true);
        if (m_delayMs)
            json.key("delayMs").number(*m_delayMs);
        json.key("status").number(m_out->status);
    }
    json.endObject();

    if (m_decoder) {
        json.key("checks").beginObject();
        json.key("md5").text(m_decoder->md5Check());
        json.key("size").text(m_decoder->sizeCheck());
        json.key("token").text(m_decoder->tokenCheck());
        json.endObject();
        json.key("cipher").text(m_decoder->cipher());
        json.key("compression").text(m_decoder->compression());
    }
    if (m_fault)
        json.key("fault").text(*m_fault);

    std::vector<Member> fields;
    // Form parts without a filename become the fields object, and a repeated field name keeps its
    // last value.
    for (const auto& p : m_block.form().parts())
        if (!p.hasFilename)
            fields.emplace_back(p.name, p.data);
    json.key("fields");
    writeNamed(json, std::move(fields), false);

    if (m_block.hasFile()) {
        const FormPart& f = m_block.file();
        json.key("file").beginObject();
        json.key("contentType").text(f.contentType);
        json.key("field").text(f.name);
        json.key("filename").text(f.filename);
        if (!f.headers.empty()) {
            json.key("headers");
            writeNamed(json, membersOf(f.headers), false);
        }
        json.endObject();
    }

    // The header lines as they came, in their order: what a client's wire looks like.
    json.key("head").beginArray();
    std::string line;
    // Each line is rebuilt as "name: value" in arrival order, repeats included. Reusing one string
    // avoids an allocation per line.
    for (const auto& h : m_req.headers) {
        line.assign(h.first).append(": ").append(h.second);
        json.text(line);
    }
    json.endArray();
    json.key("headers");
    // Unlike fields, repeated header names are joined here, so none of their values is lost.
    writeNamed(json, membersOf(m_req.headers), true);

    json.key("method").text(m_req.method);
    if (!m_msg.empty())
        json.key("msg").text(m_msg);
    // ok depends on the message alone: an empty message means ok is true.
    json.key("ok").boolean(m_msg.empty());

    // The sending side writes its paths as Base64 form fields; the report shows them readable.
    bool anyPath = false;
    // The paths object opens at the first field found, so no empty object appears when none was
    // sent.
    for (const char* name : {"pathLoc", "pathRel", "pathSvr"}) {
        const std::string_view* f = m_block.field(name);
        if (!f)
            continue;
        if (!anyPath)
            json.key("paths").beginObject();
        anyPath = true;
        json.key(name).text(Digests::unbase64(*f));
    }
    if (anyPath)
        json.endObject();
    // The trailing comma lets the log append the seq member directly. afterSeq then starts with
    // the next member and closes the object.
    beforeSeq += ',';

    afterSeq.clear();
    afterSeq.reserve(128);
    CompactJson rest(afterSeq);
    rest.key("sizes").beginObject();
    rest.key("body").unsignedNumber(m_req.body.size());
    if (m_decoder) {
        rest.key("inflated").unsignedNumber(m_decoder->inflatedSize());
        rest.key("plain").unsignedNumber(m_decoder->plainSize());
        rest.key("sent").unsignedNumber(m_decoder->sentSize());
    }
    rest.endObject();
    rest.key("stored").boolean(m_stored);
    rest.key("target").text(m_req.target);
    if (m_truncatedTo)
        rest.key("truncatedTo").number(*m_truncatedTo);
    // Any version number other than 10 is reported as "1.1".
    rest.key("version").text(m_req.version == 10 ? "1.0" : "1.1");
    rest.endObject();
}
