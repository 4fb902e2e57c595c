// A real WebSocket client for end-to-end tests, with blocking waits for frames.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <thread>
#include <vector>

#include <json/value.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "JsonText.h"

class WsClient {
public:
    using Client = websocketpp::client<websocketpp::config::asio_client>;

    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // True once the handshake succeeded. On refusal httpStatus receives the server's status.
    // An empty origin sends no Origin header; an empty host keeps the default one.
    bool connect(int port, const std::string& origin = "", const std::string& host = "",
                 int* httpStatus = nullptr, int timeoutMs = 5000);
    // Connections made from now on belong to this user, as if a program of theirs made them
    // (root only: the agent serves its own user alone).
    void setSocketOwner(uid_t uid, gid_t gid);
    void send(const std::string& text);
    void sendJson(const Json::Value& v);
    void sendBinary(const std::string& bytes);
    void close();

    // The next text frame, raw.
    std::optional<std::string> next(int timeoutMs);
    // The next frame named `name`, skipping (and keeping in `skipped`) the others.
    std::optional<Json::Value> waitFor(const std::string& name, int timeoutMs,
                                       std::vector<Json::Value>* skipped = nullptr);
    // Every frame received within the window (heartbeats included).
    std::vector<Json::Value> drain(int windowMs);
    bool isClosed();

private:
    Client m_client;
    Client::connection_ptr m_con;
    std::thread m_thread;
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::deque<std::string> m_frames;
    bool m_open = false;
    bool m_failed = false;
    bool m_closed = false;
    std::optional<std::pair<uid_t, gid_t>> m_socketOwner;
};
