// One configured page connection to a running agent, with waits for the events of one record.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "WsClient.h"

class PageSession {
public:
    // Connects, waits for "load_complete_edge", sends "init" with config and waits for "load_complete".
    bool open(int port, const Json::Value& config, int timeoutMs = 5000);
    void send(const Json::Value& cmd) { m_ws.sendJson(cmd); }
    void close() { m_ws.close(); }

    // Collects the events of record id until one named in finals arrives; returns that one.
    // Every event of the id on the way (the final one included) is appended to seen.
    std::optional<Json::Value> waitFinal(const std::string& id, const std::set<std::string>& finals, int timeoutMs,
                                         std::vector<Json::Value>* seen = nullptr);
    // Waits for the next event of record id with this name.
    std::optional<Json::Value> waitEvent(const std::string& id, const std::string& name, int timeoutMs);
    // Every event (heartbeats left out) that arrives within the window.
    std::vector<Json::Value> quiet(int windowMs);

    // {"name": "post_file", "id", "pathLoc"} plus the extra members.
    static Json::Value postFile(const std::string& id, const std::string& path,
                                const Json::Value& extra = Json::Value(Json::objectValue));
    static Json::Value checkFile(const std::string& id, const std::string& path);
    static Json::Value stopFile(const std::string& id, bool tip);

    WsClient& ws() { return m_ws; }

private:
    WsClient m_ws;
    std::vector<Json::Value> m_backlog;  // events read while waiting for another record
};

// The page's form of a session key: AES-128-CBC with key = IV = pageKey (16 characters),
// zero padding, Base64 without line breaks.
std::string encryptForPage(const std::string& plain, const std::string& pageKey);

// 32 lowercase hex digits, distinct for every call in a process (a record identifier).
std::string newRecordId();

// The progress file (or folder database) the agent keeps for a file (folder): in the state
// folder, below the absolute folder that holds it, named stem, ".", the first 6 hex digits of
// the identifier's CRC-32 written least significant byte first, ".db".
std::string progressFileOf(const std::string& path, const std::string& id);
// Where earlier versions kept it: the same name beside the file or folder.
std::string besideFileOf(const std::string& path, const std::string& id);

// Runs a shell command and returns its standard output.
std::string runCommand(const std::string& cmd);
