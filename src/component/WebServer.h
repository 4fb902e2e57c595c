// The local WebSocket server: one command session per page connection, on 127.0.0.1 only.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include <QCoreApplication>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "component/OriginPolicy.h"
#include "utils/LogLineStream.h"

class QString;
class SelectionHost;
class ServerHost;
class UploaderNat;

// start/stop are called on the GUI thread; the handlers run on the server thread. The host gets
// the log lines, a failed start and every page message; it and the selection host must outlive
// the server (stop() joins the thread that calls them).
class WebServer {
    Q_DECLARE_TR_FUNCTIONS(WebServer)

public:
    using Server = websocketpp::server<websocketpp::config::asio>;
    using Clients = std::map<websocketpp::connection_hdl, std::shared_ptr<UploaderNat>,
                             std::owner_less<websocketpp::connection_hdl>>;

    // Unsent output a connection may hold beyond its largest single event; past it the page is
    // taken for one that does not read, and its connection is closed.
    static constexpr size_t kMaxUnsent = 8 * 1024 * 1024;
    // Frames up to kJoinedFrame bytes leave joined with the small frames next to them, in
    // messages of up to about kJoinedBurst bytes.
    static constexpr size_t kJoinedFrame = 4096;
    static constexpr size_t kJoinedBurst = 256 * 1024;
    // Refusals logged per second at most, and how much of a refused header a line shows.
    static constexpr int kRefusalLinesPerSecond = 5;
    static constexpr size_t kShownHeader = 200;

    // selection: where each page's session finds dialogs and the clipboard; none leaves the
    // selection commands without effect.
    explicit WebServer(ServerHost& host, SelectionHost* selection = nullptr, OriginPolicy origins = OriginPolicy());
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Port 0 takes a free port, the same one on both addresses; port() tells which.
    void start(int port);
    // Closes every connection, stops the loop and joins the server thread. Idempotent.
    void stop();
    // The port listened on; 0 until listening has begun (and after a failed start).
    int port() const { return m_port; }

private:
    void start_svr(int port);
    // The same handlers and settings on either endpoint.
    void configure(Server& s);
    // Why address:port cannot be listened on (address_in_use for a taken port); success if it can.
    static boost::system::error_code whyNotListening(const std::string& address, uint16_t port);
    // Logs which port is taken, or why listening failed, and brings up the window's error display.
    void reportListenFailure(const std::string& address, uint16_t port, const boost::system::error_code& why);
    bool on_validate(websocketpp::connection_hdl hdl);
    // Plain HTTP: GET /status only, so that a page can tell a refused origin from no agent.
    void on_http(websocketpp::connection_hdl hdl);
    // Whether this agent's own user owns the connecting socket; otherwise the answer becomes
    // 403 and the log names the other user. Checked before anything else of a request.
    bool peerIsOwnUser(const Server::connection_ptr& con);
    // Host, then Origin; sets 403 and logs on refusal.
    bool hostAllowed(const Server::connection_ptr& con);
    // Why a page of this origin may not drive the agent; empty when it may.
    QString originRefusal(const std::string& origin) const;
    // The body of GET /status for a request with this Origin.
    std::string statusBody(const std::string& origin) const;
    void on_open(Server* s, websocketpp::connection_hdl hdl);
    void on_close(Server* s, websocketpp::connection_hdl hdl);
    void on_message(Server* s, websocketpp::connection_hdl hdl, Server::message_ptr msg);
    // Sends the frames to the page, in order, unless its connection has closed or holds too
    // much unsent; on the server thread only. largest: the connection's largest frame so far.
    void deliver(Server* s, websocketpp::connection_hdl hdl, size_t& largest, std::vector<std::string>& frames);
    void closeAll();
    void releaseClients();
    // Stops the session's work and cuts its way back to this server: a task still ending may
    // send its last events after the server is gone, and they must go nowhere.
    static void release(UploaderNat& nat);
    void logRefusal(const QString& text);
    // Accepts the next connection of s; after a failure (no descriptor left) it waits
    // kAcceptRetryMs and logs at most once a second.
    void acceptNext(Server& s);
    static constexpr long kAcceptRetryMs = 100;
    std::chrono::steady_clock::time_point m_acceptFailureLogged{};  // server thread only

    ServerHost& m_host;
    SelectionHost* m_selection;
    OriginPolicy m_origins;
    uid_t m_ownUid;
    // False when this process runs in a user namespace that does not map its own user: every
    // user the namespace does not map then looks the same, and no connection can be trusted.
    bool m_ownUidSeen;
    // The library's log lines (--verbose only), handed to our log whole; before the endpoints,
    // whose loggers point at them.
    LogLineStream m_accessLog;
    LogLineStream m_errorLog;
    Clients clients;  // touched only on the server thread
    Server echo_server;  // 127.0.0.1; owns the I/O service
    Server m_v6Server;   // [::1], on echo_server's I/O service; destroyed before it
    // Set by start() before the server thread exists, read-only afterwards.
    websocketpp::lib::error_code m_initError;
    std::thread m_thdSvr;
    std::mutex m_stop_mt;
    std::atomic<bool> m_ended{false};
    std::atomic<size_t> m_clientCount{0};
    std::atomic<int> m_port{0};
    // The refusal log's rate, touched only on the server thread.
    std::chrono::steady_clock::time_point m_refusalWindow{};
    int m_refusalsShown = 0;
    long m_refusalsHidden = 0;
};
