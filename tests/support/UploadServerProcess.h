// The reference upload server as a child process for end-to-end tests: a free port, a private
// store folder, fault control and the report of what it received. Stopped in the destructor.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "AgentProcess.h"
#include "TempDir.h"

class UploadServerProcess {
public:
    // Extra command-line options, e.g. {"--key", "abc"} or {"--fault", "status500:1"}.
    explicit UploadServerProcess(std::vector<std::string> extraArgs = {});
    ~UploadServerProcess();
    UploadServerProcess(const UploadServerProcess&) = delete;
    UploadServerProcess& operator=(const UploadServerProcess&) = delete;

    // Starts the server on a port it picks itself and waits until it says which.
    bool start();
    // SIGTERM; returns the exit status (0 for a clean stop).
    int stop() { return m_child.stop(); }
    // Stops the server and starts it again on the same port (every connection to it is gone).
    bool restart();

    int port() const { return m_port; }
    // The upload address the agent is configured with.
    std::string url(const std::string& path = "/upload") const;
    const std::string& storeDir() const { return m_store; }
    // Where the blocks of the file with this identifier are stored.
    std::string storedFile(const std::string& id) const;
    // The JSON-lines report the server appends to (--report).
    std::string reportFile() const { return m_dir.file("report.jsonl"); }

    // POST /_control with this object, e.g. {"mode": "status500", "count": 1}. True on 200.
    bool setFault(const Json::Value& control);
    // GET /_report: {"count": N, "requests": [...]}; null when the server does not answer.
    Json::Value report();
    // Polls the report until it has seen at least n block requests.
    bool waitForRequests(int n, int timeoutMs);
    // Polls the report until pred holds for it or the time is up; the last report read.
    Json::Value reportWhen(const std::function<bool(const Json::Value&)>& pred, int timeoutMs = 10000);

    // One plain HTTP/1.0 exchange with the server; status -1 when it gives no answer.
    struct Reply {
        int status = -1;
        std::string body;
    };
    Reply exchange(const std::string& method, const std::string& path, const std::string& body = "");

    std::string out() const;
    std::string err() const;

private:
    bool startOnPort();
    // The port named by the server's "listening on" line, once it is written; 0 if never.
    int announcedPort(int timeoutMs) const;

    std::vector<std::string> m_args;
    TempDir m_dir;
    std::string m_store;
    int m_port = 0;
    ChildProcess m_child;
};
