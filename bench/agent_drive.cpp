// Drives one hashing or upload run of a running agent over its WebSocket and times it:
//   agent_drive PORT check|post PATH [type=md5] [url=URL] [range=1048576] [encrypt=ALGO] [compress=TYPE]
// Prints "seconds=<wall time from command to final event> event=<name> value=<code or digest>".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

class Frames {
public:
    void push(std::string text)
    {
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_frames.push_back(std::move(text));
        }
        m_cv.notify_all();
    }
    bool pop(std::string& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mt);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_frames.empty(); }))
            return false;
        out = std::move(m_frames.front());
        m_frames.pop_front();
        return true;
    }

private:
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::deque<std::string> m_frames;
};

Json::Value parse(const std::string& text)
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: agent_drive PORT check|post PATH [type=..] [url=..] [range=..] [encrypt=..] [compress=..]\n";
        return 2;
    }
    const std::string port = argv[1], what = argv[2], path = argv[3];
    std::map<std::string, std::string> opt;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        if (eq != std::string::npos)
            opt[a.substr(0, eq)] = a.substr(eq + 1);
    }

    Client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    Frames frames;
    bool opened = false;
    std::mutex openMt;
    std::condition_variable openCv;
    client.set_open_handler([&](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(openMt);
        opened = true;
        openCv.notify_all();
    });
    client.set_message_handler([&](websocketpp::connection_hdl, Client::message_ptr m) { frames.push(m->get_payload()); });
    websocketpp::lib::error_code ec;
    auto con = client.get_connection("ws://127.0.0.1:" + port + "/", ec);
    if (ec) {
        std::cerr << ec.message() << "\n";
        return 1;
    }
    client.connect(con);
    std::thread io([&client] { client.run(); });
    {
        std::unique_lock<std::mutex> lock(openMt);
        if (!openCv.wait_for(lock, std::chrono::seconds(10), [&] { return opened; })) {
            std::cerr << "no connection\n";
            client.stop();
            io.join();
            return 1;
        }
    }
    auto send = [&](const Json::Value& v) { client.send(con->get_handle(), compact(v), websocketpp::frame::opcode::text); };

    Json::Value init(Json::objectValue);
    init["name"] = "init";
    Json::Value& cfg = init["config"];
    cfg["CryptoType"] = opt.count("type") ? opt["type"] : "md5";
    cfg["UrlPost"] = opt.count("url") ? opt["url"] : "";
    cfg["RangeSize"] = opt.count("range") ? opt["range"] : "1048576";
    cfg["FileSizeLimit"] = "0";
    if (opt.count("encrypt")) {
        cfg["security"]["encrypt"] = true;
        cfg["security"]["algorithm"] = opt["encrypt"];
    }
    if (opt.count("compress")) {
        cfg["compress"]["open"] = true;
        cfg["compress"]["type"] = opt["compress"];
    }
    send(init);

    const std::string id = "bench" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    Json::Value cmd(Json::objectValue);
    cmd["name"] = what == "check" ? "check_file" : "post_file";
    cmd["id"] = id;
    cmd["pathLoc"] = path;

    std::string frame;
    // Wait for the session to be configured before the clock starts.
    const auto started = std::chrono::steady_clock::now();
    while (frames.pop(frame, 10000) && parse(frame)["name"].asString() != "load_complete") {
    }
    const auto t0 = std::chrono::steady_clock::now();
    send(cmd);
    int rc = 1;
    while (frames.pop(frame, 3600 * 1000)) {
        const Json::Value v = parse(frame);
        const std::string name = v["name"].asString();
        if (v["id"].asString() != id)
            continue;
        if (name == "md5_complete" || name == "md5_error" || name == "post_complete" || name == "post_error" ||
            name == "post_stoped") {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::string value = v.isMember("md5") ? v["md5"].asString() : v.get("value", "").asString();
            std::printf("seconds=%.3f event=%s value=%s\n", secs, name.c_str(), value.c_str());
            rc = (name == "md5_complete" || name == "post_complete") ? 0 : 1;
            break;
        }
    }
    (void)started;
    client.close(con->get_handle(), websocketpp::close::status::normal, "", ec);
    client.stop();
    io.join();
    return rc;
}
