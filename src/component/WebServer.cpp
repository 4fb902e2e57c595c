#include "component/WebServer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "AgentVersion.h"
#include "SingleData.h"
#include "UploaderNat.h"
#include "component/JsonTool.h"
#include "component/OriginFiles.h"
#include "component/PeerOwner.h"
#include "component/ServerHost.h"
#include "utils/AgentLog.h"

namespace {

// The header of one unmasked, final text frame of n bytes.
std::string textFrameHeader(size_t n)
{
    std::string h(1, static_cast<char>(0x81));
    if (n < 126) {
        h += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        h += static_cast<char>(126);
        h += static_cast<char>((n >> 8) & 0xFF);
        h += static_cast<char>(n & 0xFF);
    } else {
        h += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            h += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF);
    }
    return h;
}

// The uid the kernel shows for users that the process's user namespace does not map.
uid_t overflowUid()
{
    std::ifstream in("/proc/sys/kernel/overflowuid");
    unsigned long uid = 65534;
    in >> uid;
    return static_cast<uid_t>(uid);
}

// Whether the process's user namespace maps this uid. The overflow uid alone cannot tell: the
// account "nobody" has it too, and in the first namespace every uid is mapped.
bool uidMapped(uid_t uid)
{
    std::ifstream in("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    while (in >> inside >> outside >> count)
        if (uid >= inside && uid - inside < count)
            return true;
    return false;
}

PeerOwner::End endOf(const boost::asio::ip::tcp::endpoint& e)
{
    const boost::asio::ip::address a = e.address();
    if (a.is_v4()) {
        const auto bytes = a.to_v4().to_bytes();
        const uint8_t raw[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
        return PeerOwner::fromV4(raw, e.port());
    }
    const auto bytes = a.to_v6().to_bytes();
    uint8_t raw[16];
    std::copy(bytes.begin(), bytes.end(), raw);
    return PeerOwner::fromV6(raw, e.port());
}

}  // namespace

WebServer::WebServer(ServerHost& host, SelectionHost* selection, OriginPolicy origins)
    : m_host(host),
      m_selection(selection),
      m_origins(std::move(origins)),
      m_ownUid(::geteuid()),
      m_ownUidSeen(m_ownUid != overflowUid() || uidMapped(m_ownUid))
{
}

WebServer::~WebServer() { stop(); }

void WebServer::acceptNext(Server& s)
{
    // The library's own loop retries a failed accept at once: out of descriptors, that spun
    // and logged tens of thousands of lines a second. Here a failure waits a moment.
    websocketpp::lib::error_code ec;
    Server::connection_ptr con = s.get_connection();
    if (!con)
        return;
    s.async_accept(websocketpp::lib::static_pointer_cast<Server::transport_con_type>(con),
                   [this, &s, con](const websocketpp::lib::error_code& failed) {
                       if (!failed) {
                           con->start();
                           acceptNext(s);
                           return;
                       }
                       con->terminate(failed);
                       if (failed == websocketpp::error::operation_canceled || !s.is_listening())
                           return;  // the server stops
                       const auto now = std::chrono::steady_clock::now();
                       if (now - m_acceptFailureLogged >= std::chrono::seconds(1)) {
                           m_acceptFailureLogged = now;
                           agentLog().warning(tr("A connection could not be accepted (%1); trying again shortly")
                                                  .arg(QString::fromStdString(failed.message())));
                       }
                       s.set_timer(kAcceptRetryMs, [this, &s](const websocketpp::lib::error_code& cancelled) {
                           if (!cancelled)
                               acceptNext(s);
                       });
                   },
                   ec);
    if (ec)
        con->terminate(ec);
}

void WebServer::logRefusal(const QString& text)
{
    // A storm of refused handshakes must not flood the log: a few lines a second, then a count.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_refusalWindow >= std::chrono::seconds(1)) {
        if (m_refusalsHidden > 0)
            agentLog().warning(tr("%1 more refused connections not shown").arg(m_refusalsHidden));
        m_refusalWindow = now;
        m_refusalsShown = 0;
        m_refusalsHidden = 0;
    }
    if (m_refusalsShown < kRefusalLinesPerSecond) {
        ++m_refusalsShown;
        agentLog().warning(text);
    } else {
        ++m_refusalsHidden;
    }
}

void WebServer::start(int port)
{
    // The I/O service is made before the server thread starts, so a stop that comes at once
    // (a termination right after start-up) always finds it. The IPv6 endpoint shares it.
    echo_server.init_asio(m_initError);
    if (!m_initError)
        m_v6Server.init_asio(&echo_server.get_io_service(), m_initError);
    m_thdSvr = std::thread(&WebServer::start_svr, this, port);
}

void WebServer::configure(Server& s)
{
    // The library's own lines (frame headers, every handshake, "End of File" on each page
    // close) are for developers: only with --verbose, and then through our log.
    s.clear_access_channels(websocketpp::log::alevel::all);
    s.clear_error_channels(websocketpp::log::elevel::all);
    if (agentLog().enabled(LogLevel::Debug)) {
        s.get_alog().set_ostream(&m_accessLog);
        s.get_elog().set_ostream(&m_errorLog);
        s.set_access_channels(websocketpp::log::alevel::all);
        s.clear_access_channels(websocketpp::log::alevel::frame_payload);
        s.set_error_channels(websocketpp::log::elevel::all);
    }
    // A quick restart would otherwise find the port held by connections in TIME_WAIT.
    // On Linux this never lets two servers listen on one port.
    s.set_reuse_addr(true);
    // Events are small frames, often two in a row (the last progress, then the completion):
    // with Nagle's algorithm the second waited for the page's delayed acknowledgement of the
    // first, up to 40 ms.
    s.set_tcp_post_init_handler([this](websocketpp::connection_hdl h) {
        websocketpp::lib::error_code ec;
        const Server::connection_ptr con = echo_server.get_con_from_hdl(h, ec);
        boost::system::error_code ignored;
        if (con)
            con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    });
    // Both endpoints run on one I/O service and one thread: the handlers and the map of
    // connections are the same for both.
    s.set_validate_handler([this](websocketpp::connection_hdl h) { return on_validate(h); });
    s.set_http_handler([this](websocketpp::connection_hdl h) { on_http(h); });
    s.set_message_handler([this](websocketpp::connection_hdl h, Server::message_ptr m) {
        on_message(&echo_server, h, m);
    });
    s.set_open_handler([this](websocketpp::connection_hdl h) { on_open(&echo_server, h); });
    s.set_close_handler([this](websocketpp::connection_hdl h) { on_close(&echo_server, h); });
    // "update_childs" of a folder with about 900,000 children still fits in one message.
    s.set_max_message_size(64 * 1024 * 1024);
}

boost::system::error_code WebServer::whyNotListening(const std::string& address, uint16_t port)
{
    // The library says only "Underlying Transport Error"; binding once more tells the cause.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(address), port);
    boost::system::error_code ec;
    probe.open(ep.protocol(), ec);
    if (!ec)
        probe.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        probe.bind(ep, ec);
    if (!ec)
        probe.listen(boost::asio::socket_base::max_listen_connections, ec);
    return ec;
}

void WebServer::reportListenFailure(const std::string& address, uint16_t port, const boost::system::error_code& why)
{
    const QString where = QString::fromStdString(address.find(':') == std::string::npos ? address : "[" + address + "]");
    if (why == boost::asio::error::address_in_use) {
        const int other = port < 65535 ? port + 1 : 9101;
        agentLog().error(QCoreApplication::translate(
                             "WebServer",
                             "Port %1 is taken on %2: another program, perhaps another user's upload agent, holds "
                             "it. Start this agent with another port, for example upload-agent port=%3, and give "
                             "pages that port.")
                             .arg(port)
                             .arg(where)
                             .arg(other));
    } else {
        agentLog().error(QCoreApplication::translate("WebServer", "Cannot listen on %1 port %2: %3")
                             .arg(where)
                             .arg(port)
                             .arg(QString::fromStdString(why ? why.message() : std::string("unknown error"))));
    }
    m_host.svr_connect_err();
}

void WebServer::start_svr(int port)
{
    auto p = static_cast<uint16_t>(port);
    try {
        if (m_initError)
            throw websocketpp::exception(m_initError);
        configure(echo_server);
        configure(m_v6Server);

        websocketpp::lib::error_code ec;
        echo_server.listen(boost::asio::ip::make_address("127.0.0.1"), p, ec);
        if (ec) {
            reportListenFailure("127.0.0.1", p, whyNotListening("127.0.0.1", p));
            releaseClients();
            m_ended = true;
            return;
        }
        // Port 0: the port the system gave 127.0.0.1 is asked for on ::1 too, so that one
        // number names the agent.
        if (p == 0) {
            boost::system::error_code why;
            const auto bound = echo_server.get_local_endpoint(why);
            if (why) {
                reportListenFailure("127.0.0.1", p, why);
                releaseClients();
                m_ended = true;
                return;
            }
            p = bound.port();
        }
        // Browsers try ::1 first for "localhost": a port left free there would let another
        // user's program take the pages that mean this agent. A machine without IPv6 loopback
        // has no such route.
        m_v6Server.listen(boost::asio::ip::make_address("::1"), p, ec);
        bool v6 = !ec;
        if (ec) {
            const boost::system::error_code why = whyNotListening("::1", p);
            if (why == boost::asio::error::address_in_use) {
                reportListenFailure("::1", p, why);
                releaseClients();
                m_ended = true;
                return;
            }
            v6 = false;
        }
        acceptNext(echo_server);
        if (v6)
            acceptNext(m_v6Server);
        const QString where = v6 ? tr("127.0.0.1:%1 and [::1]:%1").arg(p)
                                 : QStringLiteral("127.0.0.1:%1").arg(p);
        m_port = p;
        m_host.msg(tr("Upload agent %1 started on %2; pages allowed from: %3")
                            .arg(QStringLiteral(UPLOAD_AGENT_VERSION), where,
                                 QString::fromStdString(m_origins.describe())));
        echo_server.run();
    } catch (const websocketpp::exception& e) {
        agentLog().error(tr("The server could not start"));
        agentLog().error(QString::fromStdString(e.what()));
        m_host.svr_connect_err();
    } catch (const std::exception& e) {
        agentLog().error(tr("The server ended on an unexpected error: %1").arg(QString::fromStdString(e.what())));
    }
    releaseClients();
    m_ended = true;
}

bool WebServer::peerIsOwnUser(const Server::connection_ptr& con)
{
    // Every local user can reach a loopback port, and the agent reads files with its own user's
    // rights: only that user's programs (its browser among them) may drive it.
    boost::system::error_code ec1, ec2;
    const auto local = con->get_raw_socket().local_endpoint(ec1);
    const auto remote = con->get_raw_socket().remote_endpoint(ec2);
    std::optional<uid_t> owner;
    if (!ec1 && !ec2 && m_ownUidSeen)
        owner = PeerOwner::ownerOf(endOf(remote), endOf(local));
    if (owner && *owner == m_ownUid)
        return true;
    con->set_status(websocketpp::http::status_code::forbidden);
    if (!m_ownUidSeen)
        logRefusal(QCoreApplication::translate(
            "WebServer", "Refused a connection: this agent runs in a user namespace that does not map its own "
                         "user id, so the user behind a connection cannot be told"));
    else if (owner)
        logRefusal(QCoreApplication::translate("WebServer",
                                               "Refused a connection from user id %1: this agent serves user id %2 only")
                       .arg(*owner)
                       .arg(m_ownUid));
    else
        logRefusal(QCoreApplication::translate("WebServer", "Refused a connection whose user could not be found (port %1)")
                       .arg(ec2 ? 0 : remote.port()));
    return false;
}

bool WebServer::hostAllowed(const Server::connection_ptr& con)
{
    const std::string host = con->get_request_header("Host");
    if (OriginPolicy::hostAllowed(host))
        return true;
    logRefusal(tr("Connection refused, Host: %1").arg(QString::fromStdString(host.substr(0, kShownHeader))));
    con->set_status(websocketpp::http::status_code::forbidden);
    return false;
}

bool WebServer::on_validate(websocketpp::connection_hdl hdl)
{
    Server::connection_ptr con = echo_server.get_con_from_hdl(hdl);
    if (!peerIsOwnUser(con) || !hostAllowed(con))
        return false;
    const QString refusal = originRefusal(con->get_request_header("Origin"));
    if (!refusal.isEmpty()) {
        logRefusal(refusal);
        con->set_status(websocketpp::http::status_code::forbidden);
        return false;
    }
    return true;
}

QString WebServer::originRefusal(const std::string& origin) const
{
    if (origin.empty() || m_origins.originListed(origin))
        return {};
    const QString shown = QString::fromStdString(origin.substr(0, kShownHeader));
    const int port = OriginPolicy::loopbackPagePort(origin);
    if (port == 0)
        return tr("Connection refused, Origin: %1; %2")
            .arg(shown, QString::fromStdString(OriginFiles().whereToAdd()));
    // Any local user can serve a page on a loopback port, and this user's browser would then
    // drive the agent for it: a page is trusted by its address only when this user serves it.
    const std::vector<uid_t> owners = PeerOwner::listenerOwners(static_cast<uint16_t>(port));
    const auto other = std::find_if(owners.begin(), owners.end(), [this](uid_t u) { return u != m_ownUid; });
    if (owners.empty())
        return QCoreApplication::translate("WebServer",
                                           "Refused a page from %1: nothing listens on port %2 any more, so who "
                                           "serves it cannot be told; to trust it anyway, list the origin in an "
                                           "origins file")
            .arg(shown)
            .arg(port);
    if (other != owners.end())
        return QCoreApplication::translate("WebServer",
                                           "Refused a page from %1: the program serving it on port %2 belongs to user "
                                           "id %3; to trust it anyway, list the origin in an origins file")
            .arg(shown)
            .arg(port)
            .arg(*other);
    return {};
}

std::string WebServer::statusBody(const std::string& origin) const
{
    Json::Value body(Json::objectValue);
    body["agent"] = "upload-agent";
    if (originRefusal(origin).isEmpty()) {
        body["origin"] = "allowed";
        body["version"] = UPLOAD_AGENT_VERSION;
        body["protocol"] = UPLOAD_AGENT_PROTOCOL;
    } else {
        // A page that may not drive the agent learns only that one runs here.
        body["origin"] = "refused";
    }
    return JsonTool::toString(body);
}

void WebServer::on_http(websocketpp::connection_hdl hdl)
{
    Server::connection_ptr con = echo_server.get_con_from_hdl(hdl);
    if (!peerIsOwnUser(con) || !hostAllowed(con))
        return;
    std::string path = con->get_resource();
    path = path.substr(0, path.find('?'));
    if (path != "/status") {
        con->set_status(websocketpp::http::status_code::not_found);
        return;
    }
    if (con->get_request().get_method() != "GET") {
        con->set_status(websocketpp::http::status_code::method_not_allowed);
        con->append_header("Allow", "GET");
        return;
    }
    const std::string origin = con->get_request_header("Origin");
    con->set_status(websocketpp::http::status_code::ok);
    con->append_header("Content-Type", "application/json");
    con->append_header("Cache-Control", "no-store");
    if (!origin.empty()) {
        // Refused pages may read the answer too: that is how they learn they are refused.
        con->append_header("Access-Control-Allow-Origin", origin);
        con->append_header("Vary", "Origin");
    }
    con->set_body(statusBody(origin));
}

void WebServer::on_open(Server* s, websocketpp::connection_hdl hdl)
{
    auto nat = std::make_shared<UploaderNat>();
    // A connection's state and its unsent count belong to this server thread: frames are handed
    // over to it, in order, from whichever thread made them. They wait in the outbox, and one
    // hand-over takes all that are there, so a burst of small events (one per hashed file)
    // wakes this thread once and leaves in few writes.
    struct Outbox {
        std::mutex mt;
        std::vector<std::string> frames;
        size_t largest = 0;  // touched only on this thread, where every frame is delivered
    };
    auto outbox = std::make_shared<Outbox>();
    nat->setTransport(
        [this, s, hdl, outbox](std::string text) {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(outbox->mt);
                first = outbox->frames.empty();
                outbox->frames.push_back(std::move(text));
            }
            if (!first)
                return;  // a hand-over is on its way and will take this frame too
            boost::asio::post(s->get_io_service(), [this, s, hdl, outbox] {
                std::vector<std::string> frames;
                {
                    std::lock_guard<std::mutex> lock(outbox->mt);
                    frames.swap(outbox->frames);
                }
                deliver(s, hdl, outbox->largest, frames);
            });
        },
        this);
    nat->tasks().setNat(nat);
    nat->setSelectionHost(m_selection);
    clients[hdl] = nat;
    m_clientCount = clients.size();

    Json::Value hello(Json::objectValue);
    hello["name"] = "load_complete_edge";
    nat->sendJson(hello);
    const std::string origin = s->get_con_from_hdl(hdl)->get_request_header("Origin");
    m_host.msg(tr("Page connected (origin: %1)")
                        .arg(origin.empty() ? tr("none") : QString::fromStdString(origin.substr(0, kShownHeader))));
}

void WebServer::deliver(Server* s, websocketpp::connection_hdl hdl, size_t& largest, std::vector<std::string>& frames)
{
    websocketpp::lib::error_code ec;
    Server::connection_ptr con = s->get_con_from_hdl(hdl, ec);
    if (ec || !con)
        return;
    // Whether more may go out: not once the connection has closed, and not to a page that
    // never reads its events, which would have them pile up here without end.
    const auto writable = [&con, &ec, &largest] {
        if (con->get_state() != websocketpp::session::state::open)
            return false;
        if (con->get_buffered_amount() <= kMaxUnsent + largest)
            return true;
        agentLog().warning(tr("The page does not read its messages (%1 bytes unsent): connection closed")
                               .arg(static_cast<qulonglong>(con->get_buffered_amount())));
        con->close(websocketpp::close::status::policy_violation, "too much unsent output", ec);
        return false;
    };
    // Bytes that go out as they are, framed here: the text moves into the message, so a listing
    // of hundreds of MiB is never copied on its way out. Server frames are unmasked; our texts
    // are JSON.
    const auto sendRaw = [&con](const std::string& header, std::string& bytes) {
        Server::message_ptr msg = con->get_message(websocketpp::frame::opcode::text, 0);
        if (!msg)
            return;
        msg->set_header(header);
        msg->get_raw_payload().swap(bytes);
        msg->set_prepared(true);
        con->send(msg);
    };
    // Small frames of a burst (a progress event per hashed file) leave joined in one message of
    // the library's: each keeps its own header, so the page still gets them one by one.
    std::string joined;
    const auto sendJoined = [&] {
        if (joined.empty())
            return true;
        if (!writable())
            return false;
        sendRaw(std::string(), joined);
        joined.clear();
        return true;
    };
    for (std::string& text : frames) {
        if (text.size() <= kJoinedFrame) {
            largest = std::max(largest, text.size());
            joined += textFrameHeader(text.size());
            joined += text;
            if (joined.size() >= kJoinedBurst && !sendJoined())
                return;
            continue;
        }
        if (!sendJoined() || !writable())
            return;
        largest = std::max(largest, text.size());
        sendRaw(textFrameHeader(text.size()), text);
    }
    sendJoined();
}

void WebServer::on_message(Server* s, websocketpp::connection_hdl hdl, Server::message_ptr msg)
{
    // The session logs and parses it on the GUI thread, so this thread stays free for every page.
    (void)s;
    const auto it = clients.find(hdl);
    if (it == clients.end())
        return;
    SingleData d{it->second, msg->get_payload()};
    m_host.handJson(d);
}

void WebServer::on_close(Server*, websocketpp::connection_hdl hdl)
{
    const auto it = clients.find(hdl);
    if (it != clients.end()) {
        release(*it->second);
        clients.erase(it);
        m_clientCount = clients.size();
    }
    agentLog().debug(tr("Page disconnected"));
}

void WebServer::closeAll()
{
    for (auto& entry : clients) {
        websocketpp::lib::error_code ec;
        Server::connection_ptr con = echo_server.get_con_from_hdl(entry.first, ec);
        if (ec || !con)
            continue;
        con->pause_reading();
        con->close(websocketpp::close::status::normal, "", ec);
    }
    websocketpp::lib::error_code ec;
    echo_server.stop_listening(ec);
    m_v6Server.stop_listening(ec);
}

void WebServer::releaseClients()
{
    // Sessions whose close handler never ran still own running work: stop it.
    for (auto& entry : clients)
        release(*entry.second);
    clients.clear();
    m_clientCount = 0;
}

void WebServer::release(UploaderNat& nat)
{
    nat.exit();
    // Taken under the session's send lock: once it returns, no send is inside the transport.
    nat.setTransport(nullptr, nullptr);
}

void WebServer::stop()
{
    std::lock_guard<std::mutex> lock(m_stop_mt);
    if (!m_thdSvr.joinable())
        return;
    if (!m_ended && !m_initError) {
        // The walk over the connections runs on the server thread, the only one that touches
        // the map. Closing handshakes get a moment to finish before the loop is stopped.
        auto walked = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(echo_server.get_io_service(), [this, walked] {
            closeAll();
            *walked = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!m_ended && std::chrono::steady_clock::now() < deadline && (!*walked || m_clientCount > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        echo_server.stop();
    }
    m_thdSvr.join();
    agentLog().debug(QStringLiteral("websocket stop ok"));
}
