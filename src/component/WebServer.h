// The local WebSocket server: one command session per page connection, on 127.0.0.1 only.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "component/OriginPolicy.h"

class MainWindow;
class UploaderNat;

// start/stop are called on the GUI thread; the handlers run on the server thread.
class WebServer {
public:
    using Server = websocketpp::server<websocketpp::config::asio>;
    using Clients = std::map<websocketpp::connection_hdl, std::shared_ptr<UploaderNat>,
                             std::owner_less<websocketpp::connection_hdl>>;

    explicit WebServer(OriginPolicy origins = OriginPolicy());
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    void start(int port);
    // Closes every connection, stops the loop and joins the server thread. Idempotent.
    void stop();

    MainWindow* m_win = nullptr;

private:
    void start_svr(int port);
    bool on_validate(websocketpp::connection_hdl hdl);
    void on_open(Server* s, websocketpp::connection_hdl hdl);
    void on_close(Server* s, websocketpp::connection_hdl hdl);
    void on_message(Server* s, websocketpp::connection_hdl hdl, Server::message_ptr msg);
    void closeAll();
    void releaseClients();
    void log(const std::string& text);

    OriginPolicy m_origins;
    Clients clients;  // touched only on the server thread
    Server echo_server;
    std::thread m_thdSvr;
    std::mutex m_stop_mt;
    std::atomic<bool> m_ended{false};
    std::atomic<size_t> m_clientCount{0};
};
