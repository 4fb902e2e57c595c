/*
 * Drives a WebSocket page session against the agent: open() waits for the greeting, sends init and
 * waits for load_complete, and the wait methods then pick out one record's events, parking other
 * records' events in a backlog that later waits read first. Static builders produce the post_file,
 * check_file and stop_file commands. Free helpers cover the rest: encrypting a key the way the
 * page does, making record identifiers, computing where progress files live, and capturing a shell
 * command's output.
 */
#include "PageSession.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Negative once the deadline has passed; callers treat any value of zero or less as a timeout.
int msLeft(Clock::time_point deadline)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// Gives "" for non-objects, including null values from unparsable frames.
std::string nameOf(const Json::Value& v) { return v.isObject() ? v.get("name", "").asString() : std::string(); }

}  // namespace

bool PageSession::open(int port, const Json::Value& config, int timeoutMs)
{
    // The greeting must arrive before init is sent; each wait gets the full timeoutMs, so open()
    // can take up to about three times that.
    if (!m_ws.connect(port, "", "", nullptr, timeoutMs) || !m_ws.waitFor("load_complete_edge", timeoutMs))
        return false;
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "init";
    cmd["config"] = config;
    send(cmd);
    return m_ws.waitFor("load_complete", timeoutMs).has_value();
}

std::optional<Json::Value> PageSession::waitFinal(const std::string& id, const std::set<std::string>& finals,
                                                  int timeoutMs, std::vector<Json::Value>* seen)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto take = [&](const Json::Value& v) -> bool {
        // Events with no id, or with another id, are never taken and never appended to seen.
        if (!v.isObject() || !v.isMember("id") || v["id"].asString() != id)
            return false;
        if (seen)
            seen->push_back(v);
        return finals.count(nameOf(v)) != 0;
    };
    // Events of this record that arrived while another was awaited come first, in order.
    for (auto it = m_backlog.begin(); it != m_backlog.end();) {
        // Backlog entries of this id are removed whether or not they are final; the non-final ones
        // reach seen only.
        if (it->isMember("id") && (*it)["id"].asString() == id) {
            const Json::Value v = *it;
            it = m_backlog.erase(it);
            if (take(v))
                return v;
        } else {
            ++it;
        }
    }
    for (;;) {
        const int left = msLeft(deadline);
        // The deadline covers the whole call, so each next() gets only the time that is left.
        if (left <= 0)
            return std::nullopt;
        const auto frame = m_ws.next(left);
        // A missing frame from next() ends the wait like a timeout.
        if (!frame)
            return std::nullopt;
        const Json::Value v = parseJson(*frame);
        // Heartbeats are dropped here and never backlogged.
        if (nameOf(v) == "keep_alive")
            continue;
        if (take(v))
            return v;
        // Non-final events of this id are dropped once recorded in seen; frames without an id,
        // unparsable ones included, stay in the backlog, and no later waitFinal returns them.
        if (!v.isMember("id") || v["id"].asString() != id)
            m_backlog.push_back(v);
    }
}

std::optional<Json::Value> PageSession::waitEvent(const std::string& id, const std::string& name, int timeoutMs)
{
    return waitFinal(id, {name}, timeoutMs);
}

std::vector<Json::Value> PageSession::quiet(int windowMs)
{
    std::vector<Json::Value> out;
    // Reads only the socket: events already parked in m_backlog are not included.
    for (const auto& v : m_ws.drain(windowMs))
        if (nameOf(v) != "keep_alive")
            out.push_back(v);
    return out;
}

Json::Value PageSession::postFile(const std::string& id, const std::string& path, const Json::Value& extra)
{
    // A non-object extra is replaced by an empty object; name, id and pathLoc overwrite any
    // same-named members of extra.
    Json::Value cmd = extra.isObject() ? extra : Json::Value(Json::objectValue);
    cmd["name"] = "post_file";
    cmd["id"] = id;
    cmd["pathLoc"] = path;
    return cmd;
}

Json::Value PageSession::checkFile(const std::string& id, const std::string& path)
{
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "check_file";
    cmd["id"] = id;
    cmd["pathLoc"] = path;
    return cmd;
}

Json::Value PageSession::stopFile(const std::string& id, bool tip)
{
    Json::Value cmd(Json::objectValue);
    cmd["name"] = "stop_file";
    cmd["id"] = id;
    cmd["tip"] = tip;
    return cmd;
}

std::string encryptForPage(const std::string& plain, const std::string& pageKey)
{
    std::string padded = plain;
    // Zero padding to a multiple of 16: 20 bytes become 32, 16 stay 16, and an empty input stays
    // empty, giving empty output.
    padded.resize((plain.size() + 15) / 16 * 16, '\0');
    std::string key = pageKey;
    // Longer keys are cut to 16 bytes and shorter ones filled with zero bytes; the same 16 bytes
    // serve as IV.
    key.resize(16, '\0');
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(k, 16, k);
    std::string out;
    // NO_PADDING works because the length is already a multiple of the block size; the false
    // argument keeps line breaks out of the Base64.
    CryptoPP::StringSource(padded, true,
                           new CryptoPP::StreamTransformationFilter(
                               enc, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false),
                               CryptoPP::StreamTransformationFilter::NO_PADDING));
    return out;
}

std::string newRecordId()
{
    static std::atomic<unsigned> seq{0};
    char buf[33];
    // 8 hex digits of the pid, 8 of the clock's low 32 bits, the four-letter literal and 12 of the
    // counter make 32 characters plus the terminator; the atomic counter keeps calls in one
    // process distinct.
    std::snprintf(buf, sizeof buf, "%08x%08xbeef%012x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffffffu),
                  ++seq);
    return buf;
}

std::string besideFileOf(const std::string& path, const std::string& id)
{
    // CRC-32 of the identifier bytes; the bytes are printed least significant first, e.g.
    // 0x12345678 gives "78563412", of which 6 digits are kept: "785634".
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(id.data()), static_cast<uInt>(id.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", static_cast<unsigned>(crc & 0xff),
                  static_cast<unsigned>((crc >> 8) & 0xff), static_cast<unsigned>((crc >> 16) & 0xff),
                  static_cast<unsigned>((crc >> 24) & 0xff));
    const boost::filesystem::path p(path);
    // stem() drops only the last extension: "/d/a.tar.gz" with that CRC becomes
    // "/d/a.tar.785634.db".
    return (p.parent_path() / (p.stem().string() + "." + std::string(hex, 6) + ".db")).string();
}

std::string progressFileOf(const std::string& path, const std::string& id)
{
    // The state folder mirrors the absolute folder that holds the file.
    const std::string beside = besideFileOf(path, id);
    // A relative path is made absolute against the current directory, and lexically_normal removes
    // "." and ".." without resolving symlinks.
    const boost::filesystem::path absolute = boost::filesystem::absolute(beside).lexically_normal();
    // The absolute path starts with "/", so plain concatenation nests it: "/d/a.785634.db" becomes
    // stateRoot() + "/d/a.785634.db".
    return TempDir::stateRoot() + absolute.string();
}

std::string runCommand(const std::string& cmd)
{
    std::string out;
    // The pclose deleter closes the pipe on every return; only standard output is read, and the
    // exit status is discarded.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    return out;
}
