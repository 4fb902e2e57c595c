/*
 * Runs the upload server binary as a child process inside a private temporary folder, passing it
 * the port, the store folder, the report file and the caller's extra options. start asks for port
 * 0 and then reads the real port from the server's "listening on" line in its captured stdout;
 * restart keeps that port and waits until it accepts connections again. All requests are one-shot
 * HTTP/1.0 exchanges over loopback, and setFault, report and the polling helpers are built on
 * exchange. Without UPLOAD_SERVER_BIN defined, startOnPort returns false, so start and restart
 * fail.
 */
#include "UploadServerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include "Eventually.h"

UploadServerProcess::UploadServerProcess(std::vector<std::string> extraArgs)
    : m_args(std::move(extraArgs)), m_store(m_dir.file("store"))
{
}

UploadServerProcess::~UploadServerProcess() { m_child.stop(5000); }

bool UploadServerProcess::start()
{
    // Port 0: a port found free beforehand could be taken by another test before the server
    // binds it.
    m_port = 0;
    if (!startOnPort())
        return false;
    // A 0 here means the line never appeared within the bound, and start reports failure.
    m_port = announcedPort(15000);
    return m_port != 0;
}

int UploadServerProcess::announcedPort(int timeoutMs) const
{
    const std::string prefix = "listening on 127.0.0.1:";
    int port = 0;
    eventually(
        [&] {
            const std::string text = out();
            const std::size_t at = text.find(prefix);
            // The newline must follow the prefix, so a half-written line such as "...:80" of
            // "8080" is not taken as the port.
            if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                return false;
            // atoi stops at the first non-digit, so the newline ends the number.
            port = std::atoi(text.c_str() + at + prefix.size());
            return true;
        },
        timeoutMs);
    return port;
}

bool UploadServerProcess::restart()
{
    // m_port still holds the announced port, so the new server is given the same port, and
    // startOnPort waits until it accepts.
    stop();
    return startOnPort();
}

bool UploadServerProcess::startOnPort()
{
#ifdef UPLOAD_SERVER_BIN
    std::vector<std::string> args{"--port", std::to_string(m_port), "--store", m_store,
                                  "--report", m_dir.file("report.jsonl")};
    args.insert(args.end(), m_args.begin(), m_args.end());
    m_child.start(UPLOAD_SERVER_BIN, args, {}, m_dir.file("server.out"), m_dir.file("server.err"));
    // With port 0 there is nothing to wait for here; start waits for the announcement instead.
    return m_port == 0 || waitForPort(m_port, 15000);
#else
    return false;
#endif
}

std::string UploadServerProcess::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string UploadServerProcess::storedFile(const std::string& id) const { return m_store + "/" + id + ".bin"; }

std::string UploadServerProcess::out() const { return TempDir::readAll(m_dir.file("server.out")); }

std::string UploadServerProcess::err() const { return TempDir::readAll(m_dir.file("server.err")); }

UploadServerProcess::Reply UploadServerProcess::exchange(const std::string& method, const std::string& path,
                                                         const std::string& body)
{
    Reply reply;
    const int fd = connectLoopback(m_port, 10);
    if (fd < 0)
        return reply;
    std::string raw;
    // HTTP/1.0 without keep-alive makes the server close after its reply, so reading until recv
    // returns 0 gathers the whole response.
    const std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < req.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process; partial sends are continued from where they stopped.
        const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.0 200 OK" ... blank line, body.
    const std::size_t sp = raw.find(' ');
    const std::size_t end = raw.find("\r\n\r\n");
    // Without a status line and a header end, the reply keeps status -1 and an empty body.
    if (raw.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos || end == std::string::npos)
        return reply;
    // The number after the first space is the status, e.g. 200 from "HTTP/1.0 200 OK".
    reply.status = std::atoi(raw.c_str() + sp + 1);
    reply.body = raw.substr(end + 4);
    return reply;
}

bool UploadServerProcess::setFault(const Json::Value& control)
{
    Json::StreamWriterBuilder w;
    // Empty indentation yields compact JSON on one line.
    w["indentation"] = "";
    return exchange("POST", "/_control", Json::writeString(w, control)).status == 200;
}

Json::Value UploadServerProcess::report()
{
    const Reply r = exchange("GET", "/_report");
    Json::Value v;
    if (r.status != 200)
        return v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // A body that fails to parse gives a null value, the same as no answer.
    if (!reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errs))
        return Json::Value();
    return v;
}

bool UploadServerProcess::waitForRequests(int n, int timeoutMs)
{
    // The last report read is checked again, so a timeout gives false; a null report's count reads
    // as 0.
    return reportWhen([n](const Json::Value& r) { return r["count"].asInt() >= n; }, timeoutMs)["count"].asInt() >= n;
}

Json::Value UploadServerProcess::reportWhen(const std::function<bool(const Json::Value&)>& pred, int timeoutMs)
{
    Json::Value last;
    eventually(
        [&] {
            // last keeps the most recent report even when pred never held, which is what the
            // caller gets back after a timeout.
            last = report();
            return pred(last);
        },
        timeoutMs);
    return last;
}
