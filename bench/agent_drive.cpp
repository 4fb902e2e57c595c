// Drives one hashing, upload or folder run of a running agent over its WebSocket and times it:
//   agent_drive PORT check|post PATH [type=md5] [url=URL] [range=1048576] [encrypt=ALGO] [compress=TYPE]
//                        [peak=AGENT_PID]
//   agent_drive PORT scan PATH [threads=N] [token=1] [client=raw|websocketpp]
//   agent_drive PORT postfolder PATH [url=URL] [range=1048576] [threads=N] [encrypt=ALGO] [compress=TYPE]
//                        [peak=AGENT_PID]
// check/post print "seconds=<command to final event> event=<name> value=<code or digest>", and with
// peak=AGENT_PID also idle_kib=<the agent's VmRSS once the session is configured>, whose peak
// then starts again.
// scan prints "seconds=<scan_folder to scan_complete> event=scan_complete bytes=<its text size>
// files=<entries> folders=<entries> started=<wall clock at scan_folder, seconds since 1970>".
// postfolder scans first, then prints "seconds=<post_folder to post_complete> event=post_complete
// scan_seconds=.. bytes=.. files=.. folders=..", and with peak=AGENT_PID also
// scan_peak_kib=<the agent's VmHWM after the scan>, whose peak then starts again, and
// post_cpu=<the agent's CPU seconds over the upload>.
// phases does what postfolder does with "check_folder" between scan and upload, and adds
// check_seconds=<check_folder to md5_complete>.
// checkfolder scans, then hashes the folder rounds=N times (default 1) and prints
// "check_seconds=<each round, comma-separated> best=<the shortest> split=<the best round's
// seconds to its first "md5_process"/from there to its last/from there to "md5_complete">
// md5_process=<that round's count of them> client_cpu=<this program's CPU seconds over that
// round, up to the arrival of "md5_complete">", and with peak=AGENT_PID also cpu=<the agent's
// fewest CPU seconds in a round>. On shared cores the page's side competes with the agent for
// the CPU: client_cpu tells its share.
// client= picks the page's side of the connection: "raw" (the default): a plain socket read on
// this thread, each text message read
// straight into a buffer of its size and checked to be UTF-8 eight bytes at a time over ASCII, as a
// browser takes a text frame in. websocketpp's client checks UTF-8 a byte at a time, which on a
// folder's scan_complete of tens of MiB costs more than the agent's own part.
// token=1 turns block tokens on (every file of a listing then carries one); keep=1 sets "KeepConnection", inflight=N "BlockInFlight" and speed=BYTES_S "SpeedLimit".
// Any other final event, a closed connection or timeout=SECONDS without one ends with status 1;
// verbose=1 shows every small event on standard error with the seconds since the start.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "RawPageClient.h"

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;
using Clock = std::chrono::steady_clock;

// CPU seconds this process has used so far (every thread).
double ownCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Frame {
    Clock::time_point at;  // when the whole message had arrived
    double cpuAt = 0;      // this client's CPU seconds then
    std::string text;             // websocketpp's client's message
    RawPageClient::Message bytes;  // the raw client's message
    bool closed = false;  // the connection ended; no text
    std::string fault;    // what the raw client found wrong in what came; no text

    static Frame message(Clock::time_point at, std::string text)
    {
        Frame f;
        f.at = at;
        f.cpuAt = ownCpuSeconds();
        f.text = std::move(text);
        return f;
    }
    static Frame message(Clock::time_point at, RawPageClient::Message bytes)
    {
        Frame f;
        f.at = at;
        f.cpuAt = ownCpuSeconds();
        f.bytes = std::move(bytes);
        return f;
    }
    // The message's text, whichever client took it in.
    std::string_view view() const { return bytes.size() > 0 ? bytes.view() : std::string_view(text); }
    static Frame ended()
    {
        Frame f;
        f.at = Clock::now();
        f.closed = true;
        return f;
    }
    static Frame refused(std::string why)
    {
        Frame f;
        f.at = Clock::now();
        f.fault = std::move(why);
        return f;
    }
};

class Frames {
public:
    void push(Frame f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_frames.push_back(std::move(f));
        }
        m_cv.notify_all();
    }
    bool pop(Frame& out, Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mt);
        if (!m_cv.wait_until(lock, deadline, [this] { return !m_frames.empty(); }))
            return false;
        out = std::move(m_frames.front());
        m_frames.pop_front();
        return true;
    }

private:
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::deque<Frame> m_frames;
};

Json::Value parse(std::string_view text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}

std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Skips one JSON value starting at i (no validation: the agent writes well-formed text).
// Returns the index just past it; counts the elements when it is an array.
size_t skipValue(std::string_view s, size_t i, long long* elements)
{
    if (i >= s.size())
        return i;
    if (s[i] == '"') {
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return i + 1;
        }
        return i;
    }
    if (s[i] != '[' && s[i] != '{') {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']')
            ++i;
        return i;
    }
    const bool array = s[i] == '[';
    int depth = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\')
                    ++i;
            if (depth == 1)
                any = true;
        } else if (c == '[' || c == '{') {
            if (depth == 1)
                any = true;
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) {
                if (array && elements && any)
                    ++*elements;
                return i + 1;
            }
        } else if (c == ',' && depth == 1) {
            if (array && elements)
                ++*elements;
        } else if (depth == 1 && c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            any = true;
        }
    }
    return i;
}

// The top-level members of an object, with every array member replaced by its element count.
// A scan of a big tree is hundreds of MiB: a full parse would cost more than the agent's work.
Json::Value skim(std::string_view s)
{
    Json::Value out(Json::objectValue);
    size_t i = s.find('{');
    if (i == std::string_view::npos)
        return out;
    ++i;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ',' || s[i] == ' ' || s[i] == '\n'))
            ++i;
        if (i >= s.size() || s[i] != '"')
            break;
        const size_t keyEnd = skipValue(s, i, nullptr);
        const std::string key = parse(s.substr(i, keyEnd - i)).asString();
        i = s.find(':', keyEnd);
        if (i == std::string_view::npos)
            break;
        ++i;
        while (i < s.size() && s[i] == ' ')
            ++i;
        const size_t start = i;
        if (s[i] == '[') {
            long long n = 0;
            i = skipValue(s, i, &n);
            out[key] = static_cast<Json::Int64>(n);
        } else {
            i = skipValue(s, i, nullptr);
            out[key] = parse(s.substr(start, i - start));
        }
    }
    return out;
}

// Small events are parsed whole; big ones only skimmed.
Json::Value eventOf(std::string_view text)
{
    return text.size() < (1u << 20) ? parse(text) : skim(text);
}

// One "Vm...:" figure of a process, in KiB; -1 when unreadable.
long long statusKib(const std::string& statusPath, const std::string& field)
{
    std::ifstream in(statusPath);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::stoll(line.substr(field.size()));
    return -1;
}

long long peakKib(const std::string& statusPath) { return statusKib(statusPath, "VmHWM:"); }

// User plus system CPU seconds of a process so far, from /proc/PID/stat; 0 when unreadable.
double cpuSeconds(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string shortText(std::string_view text)
{
    return text.size() <= 2000 ? std::string(text)
                               : std::string(text.substr(0, 2000)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A small progress event: "md5_process", "post_process" or "scan_process" (never a final one).
bool isProgress(std::string_view text)
{
    if (text.size() > 512)
        return false;
    for (const char* name : {"\"name\":\"md5_process\"", "\"name\":\"post_process\"", "\"name\":\"scan_process\""})
        if (text.find(name) != std::string_view::npos)
            return true;
    return false;
}

class Session {
public:
    bool m_verbose = false;  // every small event on standard error, with seconds since the start

    // raw: a RawPageClient instead of websocketpp's client.
    Session(const std::string& port, bool raw) : m_port(port), m_rawWanted(raw)
    {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        // Commands go out without waiting for the agent to acknowledge the one before.
        m_client.set_tcp_post_init_handler([this](websocketpp::connection_hdl h) {
            websocketpp::lib::error_code ec;
            const Client::connection_ptr con = m_client.get_con_from_hdl(h, ec);
            boost::system::error_code ignored;
            if (con)
                con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        });
        // A folder's scan_complete carries every file: far beyond the library's 32 MB default.
        m_client.set_max_message_size(std::numeric_limits<uint32_t>::max());
        m_client.set_open_handler([this](websocketpp::connection_hdl) {
            std::lock_guard<std::mutex> lock(m_openMt);
            m_opened = true;
            m_openCv.notify_all();
        });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr m) {
            const auto at = Clock::now();
            // Progress events come by the thousand: this client must not compete with the agent
            // for the CPU handing over those nobody waits for. Their times are kept.
            if (!m_verbose && isProgress(m->get_payload())) {
                std::lock_guard<std::mutex> lock(m_progressMt);
                if (m_progressCount++ == 0)
                    m_firstProgress = at;
                m_lastProgress = at;
                return;
            }
            // Moved out, so the big texts exist once.
            m_frames.push(Frame::message(at, std::move(m->get_raw_payload())));
        });
        const auto ended = [this](websocketpp::connection_hdl) { m_frames.push(Frame::ended()); };
        m_client.set_close_handler(ended);
        m_client.set_fail_handler(ended);
    }
    ~Session()
    {
        if (m_con) {
            websocketpp::lib::error_code ec;
            m_client.close(m_con->get_handle(), websocketpp::close::status::normal, "", ec);
        }
        m_client.stop();
        if (m_io.joinable())
            m_io.join();
    }

    bool open()
    {
        if (m_rawWanted) {
            m_raw = std::make_unique<RawPageClient>();
            std::string error;
            if (!m_raw->open(m_port, error, Clock::now() + std::chrono::seconds(10))) {
                std::cerr << error << "\n";
                return false;
            }
            return true;
        }
        websocketpp::lib::error_code ec;
        m_con = m_client.get_connection("ws://127.0.0.1:" + m_port + "/", ec);
        if (ec) {
            std::cerr << ec.message() << "\n";
            m_con.reset();
            return false;
        }
        m_client.connect(m_con);
        m_io = std::thread([this] { m_client.run(); });
        std::unique_lock<std::mutex> lock(m_openMt);
        if (!m_openCv.wait_for(lock, std::chrono::seconds(10), [this] { return m_opened; })) {
            std::cerr << "no connection\n";
            return false;
        }
        return true;
    }

    void send(const Json::Value& v)
    {
        if (m_raw)
            m_raw->sendText(compact(v));
        else
            m_client.send(m_con->get_handle(), compact(v), websocketpp::frame::opcode::text);
    }

    // The next event named in finals, of the given id when id is not empty. false on timeout
    // or a closed connection (with a message on standard error).
    bool waitFinal(const std::set<std::string>& finals, const std::string& id, Clock::time_point deadline, Frame& frame,
                   Json::Value& event)
    {
        while (nextFrame(frame, deadline)) {
            if (!frame.fault.empty()) {
                std::cerr << "the page client refused what the agent sent: " << frame.fault << "\n";
                return false;
            }
            if (frame.closed) {
                std::cerr << "the agent closed the connection\n";
                return false;
            }
            const std::string_view text = frame.view();
            Json::Value v = eventOf(text);
            if (m_verbose && text.size() < 4096)
                std::cerr << std::fixed << std::setprecision(3) << secondsBetween(m_started, frame.at) << " "
                          << text << (text.empty() || text.back() != '\n' ? "\n" : "");
            if (!finals.count(v["name"].asString()))
                continue;
            if (!id.empty() && v["id"].asString() != id)
                continue;
            event = std::move(v);
            return true;
        }
        std::cerr << "no final event in time\n";
        return false;
    }

    // Progress events since the last call, and when the first and the last of them arrived.
    struct Progress {
        long long count = 0;
        Clock::time_point first, last;
    };
    Progress takeProgress()
    {
        std::lock_guard<std::mutex> lock(m_progressMt);
        Progress p{m_progressCount, m_firstProgress, m_lastProgress};
        m_progressCount = 0;
        return p;
    }

private:
    // The next message from either client; false on timeout.
    bool nextFrame(Frame& frame, Clock::time_point deadline)
    {
        if (!m_raw)
            return m_frames.pop(frame, deadline);
        for (;;) {
            RawPageClient::Message text;
            switch (m_raw->next(text, deadline)) {
            case RawPageClient::Got::TimedOut:
                return false;
            case RawPageClient::Got::Closed:
                frame = Frame::ended();
                return true;
            case RawPageClient::Got::Broken:
                frame = Frame::refused(m_raw->error());
                return true;
            case RawPageClient::Got::Text:
                break;
            }
            const auto at = Clock::now();
            if (!m_verbose && isProgress(text.view())) {
                std::lock_guard<std::mutex> lock(m_progressMt);
                if (m_progressCount++ == 0)
                    m_firstProgress = at;
                m_lastProgress = at;
                continue;
            }
            frame = Frame::message(at, std::move(text));
            return true;
        }
    }

    std::string m_port;
    bool m_rawWanted = false;
    std::unique_ptr<RawPageClient> m_raw;
    Client m_client;
    std::mutex m_progressMt;
    long long m_progressCount = 0;
    Clock::time_point m_firstProgress, m_lastProgress;
    Client::connection_ptr m_con;
    std::thread m_io;
    Frames m_frames;
    Clock::time_point m_started = Clock::now();
    bool m_opened = false;
    std::mutex m_openMt;
    std::condition_variable m_openCv;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: agent_drive PORT check|post|scan|postfolder|phases|checkfolder PATH [type=..] [url=..] [range=..] "
                     "[threads=..] [encrypt=..] [compress=..] [keep=1] [inflight=N] [speed=BYTES_S] [peak=PID] "
                     "[rounds=N] [timeout=SECONDS] [verbose=1] [client=raw|websocketpp]\n";
        return 2;
    }
    const std::string port = argv[1], what = argv[2], path = argv[3];
    if (what != "check" && what != "post" && what != "scan" && what != "postfolder" && what != "phases" &&
        what != "checkfolder") {
        std::cerr << "unknown mode " << what << "\n";
        return 2;
    }
    std::map<std::string, std::string> opt;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        if (eq != std::string::npos)
            opt[a.substr(0, eq)] = a.substr(eq + 1);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(opt.count("timeout") ? std::stoi(opt["timeout"]) : 3600);

    const std::string client =
        opt.count("client") ? opt["client"] : "raw";
    if (client != "raw" && client != "websocketpp") {
        std::cerr << "unknown client " << client << "\n";
        return 2;
    }
    Session session(port, client == "raw");
    session.m_verbose = opt.count("verbose") && opt["verbose"] != "0";
    if (!session.open())
        return 1;

    Json::Value init(Json::objectValue);
    init["name"] = "init";
    Json::Value& cfg = init["config"];
    cfg["CryptoType"] = opt.count("type") ? opt["type"] : "md5";
    cfg["UrlPost"] = opt.count("url") ? opt["url"] : "";
    cfg["RangeSize"] = opt.count("range") ? opt["range"] : "1048576";
    cfg["FileSizeLimit"] = "0";
    if (opt.count("threads")) {
        cfg["FolderThread"] = std::stoi(opt["threads"]);
        cfg["Md5Thread"] = std::stoi(opt["threads"]);
    }
    if (what == "scan" || what == "postfolder")
        cfg["ProcSaveTm"] = 60;
    if (opt.count("encrypt")) {
        cfg["security"]["encrypt"] = true;
        cfg["security"]["algorithm"] = opt["encrypt"];
    }
    if (opt.count("token") && opt["token"] != "0")
        cfg["security"]["token"] = true;
    if (opt.count("compress")) {
        cfg["compress"]["open"] = true;
        cfg["compress"]["type"] = opt["compress"];
    }
    if (opt.count("keep") && opt["keep"] != "0")
        cfg["KeepConnection"] = true;
    if (opt.count("inflight"))
        cfg["BlockInFlight"] = std::stoi(opt["inflight"]);
    if (opt.count("speed"))
        cfg["SpeedLimit"] = static_cast<Json::Int64>(std::stoll(opt["speed"]));
    session.send(init);

    Frame frame;
    Json::Value event;
    // The clock starts once the session is configured.
    if (!session.waitFinal({"load_complete"}, "", std::min(deadline, Clock::now() + std::chrono::seconds(10)), frame,
                           event))
        return 1;

    if (what == "check" || what == "post") {
        const std::string id = "bench" + std::to_string(Clock::now().time_since_epoch().count());
        Json::Value cmd(Json::objectValue);
        cmd["name"] = what == "check" ? "check_file" : "post_file";
        cmd["id"] = id;
        cmd["pathLoc"] = path;
        // The configured session at rest is the base the run's own peak is measured from.
        std::string idle;
        if (opt.count("peak")) {
            const std::string proc = "/proc/" + opt["peak"];
            idle = " idle_kib=" + std::to_string(statusKib(proc + "/status", "VmRSS:"));
            std::ofstream(proc + "/clear_refs") << "5";
        }
        const auto t0 = Clock::now();
        session.send(cmd);
        if (!session.waitFinal({"md5_complete", "md5_error", "post_complete", "post_error", "post_stoped"}, id,
                               deadline, frame, event))
            return 1;
        const std::string name = event["name"].asString();
        const std::string value = event.isMember("md5") ? event["md5"].asString() : event.get("value", "").asString();
        std::printf("seconds=%.3f event=%s value=%s%s\n", secondsBetween(t0, frame.at), name.c_str(), value.c_str(),
                    idle.c_str());
        return (name == "md5_complete" || name == "post_complete") ? 0 : 1;
    }

    Json::Value add(Json::objectValue);
    add["name"] = "add_folder";
    add["pathLoc"] = path;
    session.send(add);
    if (!session.waitFinal({"open_folders", "add_folder_error"}, "", deadline, frame, event))
        return 1;
    if (event["name"].asString() != "open_folders" || event["folders"].size() != 1) {
        std::cerr << "add_folder answered: " << shortText(frame.view()) << "\n";
        return 1;
    }
    const std::string id = event["folders"][0]["id"].asString();

    Json::Value scan(Json::objectValue);
    scan["name"] = "scan_folder";
    scan["id"] = id;
    const auto scanStart = Clock::now();
    const double scanStartEpoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    session.send(scan);
    if (!session.waitFinal({"scan_complete", "post_error", "post_stoped", "md5_error"}, id, deadline, frame, event))
        return 1;
    const double scanSeconds = secondsBetween(scanStart, frame.at);
    const size_t bytes = frame.view().size();
    if (event["name"].asString() != "scan_complete") {
        std::cerr << "scan ended with: " << shortText(frame.view()) << "\n";
        return 1;
    }
    // A parsed event holds the lists, a skimmed one their lengths.
    const auto count = [&event](const char* key) -> long long {
        const Json::Value& v = event[key];
        return v.isArray() ? static_cast<long long>(v.size()) : v.isNull() ? 0 : v.asInt64();
    };
    const long long files = count("files"), folders = count("folders");
    // Frees the scan's text before the upload starts.
    frame = Frame();
    if (what == "scan") {
        std::printf("seconds=%.3f event=scan_complete bytes=%zu files=%lld folders=%lld started=%.6f client=%s\n",
                    scanSeconds, bytes, files, folders, scanStartEpoch, client.c_str());
        return 0;
    }

    // The scan's final text dominates the agent's peak: with peak=PID the peak so far is printed
    // and started again, so the upload's own peak can be read afterwards.
    std::string scanPeak;
    if (opt.count("peak")) {
        const std::string proc = "/proc/" + opt["peak"];
        // The agent lets go of its copies of the text just after sending it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scanPeak = " scan_peak_kib=" + std::to_string(peakKib(proc + "/status"));
        std::ofstream(proc + "/clear_refs") << "5";
    }

    // checkfolder: the folder's hashes alone, several times over the same scan.
    if (what == "checkfolder") {
        const int rounds = opt.count("rounds") ? std::max(1, std::stoi(opt["rounds"])) : 1;
        std::string each, bestSplit;
        double best = 0;
        long long bestEvents = 0;
        double leastCpu = 0, bestClientCpu = 0;
        for (int r = 0; r < rounds; ++r) {
            Json::Value check(Json::objectValue);
            check["name"] = "check_folder";
            check["id"] = id;
            const double cpuBefore = opt.count("peak") ? cpuSeconds("/proc/" + opt["peak"] + "/stat") : 0;
            const double clientCpuBefore = ownCpuSeconds();
            const auto checkStart = Clock::now();
            session.send(check);
            if (!session.waitFinal({"md5_complete", "md5_error", "post_error", "post_stoped"}, id, deadline, frame,
                                   event))
                return 1;
            const double cpu = opt.count("peak") ? cpuSeconds("/proc/" + opt["peak"] + "/stat") - cpuBefore : 0;
            leastCpu = r == 0 ? cpu : std::min(leastCpu, cpu);
            if (event["name"].asString() != "md5_complete") {
                std::cerr << "hashing ended with: " << shortText(frame.view()) << "\n";
                return 1;
            }
            const double s = secondsBetween(checkStart, frame.at);
            const Session::Progress p = session.takeProgress();
            char text[32];
            std::snprintf(text, sizeof text, "%s%.3f", each.empty() ? "" : ",", s);
            each += text;
            if (r == 0 || s < best) {
                best = s;
                // Where the best round's time went: to its first "md5_process", between its
                // first and last, and from the last to "md5_complete".
                std::snprintf(text, sizeof text, "%.3f/%.3f/%.3f", p.count ? secondsBetween(checkStart, p.first) : 0,
                              p.count ? secondsBetween(p.first, p.last) : 0, p.count ? secondsBetween(p.last, frame.at) : 0);
                bestSplit = text;
                bestEvents = p.count;
                bestClientCpu = frame.cpuAt - clientCpuBefore;
            }
            frame = Frame();
        }
        std::string cpuText;
        if (opt.count("peak")) {
            char text[48];
            std::snprintf(text, sizeof text, " cpu=%.3f", leastCpu);
            cpuText = text;
        }
        std::printf("check_seconds=%s best=%.3f split=%s md5_process=%lld files=%lld client_cpu=%.3f%s\n", each.c_str(),
                    best, bestSplit.c_str(), bestEvents, files, bestClientCpu, cpuText.c_str());
        return 0;
    }

    // phases: the folder's hashes between its scan and its upload, timed on their own.
    std::string checkSeconds;
    if (what == "phases") {
        Json::Value check(Json::objectValue);
        check["name"] = "check_folder";
        check["id"] = id;
        const auto checkStart = Clock::now();
        session.send(check);
        if (!session.waitFinal({"md5_complete", "md5_error", "post_error", "post_stoped"}, id, deadline, frame, event))
            return 1;
        if (event["name"].asString() != "md5_complete") {
            std::cerr << "hashing ended with: " << shortText(frame.view()) << "\n";
            return 1;
        }
        char text[64];
        std::snprintf(text, sizeof text, " check_seconds=%.3f", secondsBetween(checkStart, frame.at));
        checkSeconds = text;
        frame = Frame();
    }

    Json::Value post(Json::objectValue);
    post["name"] = "post_folder";
    post["id"] = id;
    post["pathLoc"] = path;
    const double cpuBefore = opt.count("peak") ? cpuSeconds("/proc/" + opt["peak"] + "/stat") : 0;
    const auto postStart = Clock::now();
    session.send(post);
    if (!session.waitFinal({"post_complete", "post_error", "post_stoped", "md5_error"}, id, deadline, frame, event))
        return 1;
    const std::string name = event["name"].asString();
    if (name != "post_complete") {
        std::cerr << "upload ended with: " << shortText(frame.view()) << "\n";
        return 1;
    }
    std::string postCpu;
    if (opt.count("peak")) {
        char text[64];
        std::snprintf(text, sizeof text, " post_cpu=%.3f", cpuSeconds("/proc/" + opt["peak"] + "/stat") - cpuBefore);
        postCpu = text;
    }
    std::printf("seconds=%.3f event=post_complete scan_seconds=%.3f%s bytes=%zu files=%lld folders=%lld%s%s\n",
                secondsBetween(postStart, frame.at), scanSeconds, checkSeconds.c_str(), bytes, files, folders,
                scanPeak.c_str(), postCpu.c_str());
    return 0;
}
