/*
 * Wraps a websocketpp asio client around one connection to 127.0.0.1. connect installs handlers
 * and then runs the client's event loop on m_thread. The handlers, running on that thread, set
 * m_open, m_failed and m_closed and queue message payloads in m_frames under m_mt, notifying m_cv
 * each time. The test thread's calls (connect, close, next, waitFor and drain) block on m_cv with
 * time limits; waitFor and drain are built on next and parse each frame with parseJson. The
 * destructor closes the connection and then joins the loop thread.
 */
#include "WsClient.h"

#include <chrono>

#include <unistd.h>

#include "component/JsonTool.h"

WsClient::WsClient()
{
    m_client.clear_access_channels(websocketpp::log::alevel::all);
    m_client.clear_error_channels(websocketpp::log::elevel::all);
    // init_asio has to run before get_connection can build a connection.
    m_client.init_asio();
}

WsClient::~WsClient()
{
    close();
    if (m_thread.joinable())
        m_thread.join();
}

bool WsClient::connect(int port, const std::string& origin, const std::string& host, int* httpStatus, int timeoutMs)
{
    websocketpp::lib::error_code ec;
    // A bad URI sets ec, and connect returns false before any thread is started.
    m_con = m_client.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
    if (ec)
        return false;
    if (!origin.empty())
        m_con->replace_header("Origin", origin);
    if (!host.empty())
        m_con->replace_header("Host", host);
    // The owner applies only if setSocketOwner was called before this connect.
    if (m_socketOwner) {
        // The kernel takes a socket's owner from fchown too; it is set once the TCP connection
        // stands and before the handshake asks the agent to look.
        const auto owner = *m_socketOwner;
        m_con->set_tcp_pre_init_handler([this, owner](websocketpp::connection_hdl hdl) {
            websocketpp::lib::error_code ignored;
            // The connection is looked up from its handle; if it is already gone, nothing is
            // changed and the error is dropped.
            if (Client::connection_ptr con = m_client.get_con_from_hdl(hdl, ignored))
                (void)!::fchown(con->get_raw_socket().native_handle(), owner.first, owner.second);
        });
    }
    m_con->set_open_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> l(m_mt);
        m_open = true;
        m_cv.notify_all();
    });
    // A failure also counts as closed, so close() and isClosed() do not wait for a close that will
    // never come.
    m_con->set_fail_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> l(m_mt);
        m_failed = true;
        m_closed = true;
        m_cv.notify_all();
    });
    m_con->set_close_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> l(m_mt);
        m_closed = true;
        m_cv.notify_all();
    });
    m_con->set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr msg) {
        std::lock_guard<std::mutex> l(m_mt);
        m_frames.push_back(msg->get_payload());
        m_cv.notify_all();
    });
    m_client.connect(m_con);
    // run serves every handler on this thread until the connection has ended or the client is
    // stopped.
    m_thread = std::thread([this] { m_client.run(); });

    std::unique_lock<std::mutex> l(m_mt);
    // The wait ends on open, on failure, or at the time limit, and the last case leaves m_open
    // false.
    m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return m_open || m_failed; });
    // The response code is read only when the handshake did not succeed and the caller asked for
    // it.
    if (!m_open && httpStatus)
        *httpStatus = static_cast<int>(m_con->get_response_code());
    return m_open;
}

void WsClient::setSocketOwner(uid_t uid, gid_t gid)
{
    m_socketOwner = std::make_pair(uid, gid);
}

void WsClient::send(const std::string& text)
{
    websocketpp::lib::error_code ec;
    // Send errors are dropped.
    m_client.send(m_con, text, websocketpp::frame::opcode::text, ec);
}

void WsClient::sendJson(const Json::Value& v)
{
    std::string text = JsonTool::toString(v);
    send(text);
}

void WsClient::sendBinary(const std::string& bytes)
{
    websocketpp::lib::error_code ec;
    m_client.send(m_con, bytes, websocketpp::frame::opcode::binary, ec);
}

void WsClient::close()
{
    if (!m_con)
        return;
    // The close frame goes out on the client's own thread: websocketpp's connection is not
    // safe to close from another while that one reads.
    m_client.get_io_service().post([this, con = m_con] {
        websocketpp::lib::error_code ec;
        std::lock_guard<std::mutex> l(m_mt);
        // Only an open connection that has not yet closed is sent a close frame.
        if (m_open && !m_closed)
            con->close(websocketpp::close::status::normal, "", ec);
    });
    std::unique_lock<std::mutex> l(m_mt);
    // This returns at once when the connection never opened; when the close handler does not fire
    // within 3 s, stopping the client makes run return, so the destructor's join can finish.
    if (!m_cv.wait_for(l, std::chrono::seconds(3), [this] { return m_closed || !m_open; })) {
        l.unlock();
        m_client.stop();
    }
}

std::optional<std::string> WsClient::next(int timeoutMs)
{
    std::unique_lock<std::mutex> l(m_mt);
    // Frames leave in arrival order.
    if (!m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !m_frames.empty(); }))
        return std::nullopt;
    std::string f = std::move(m_frames.front());
    m_frames.pop_front();
    return f;
}

std::optional<Json::Value> WsClient::waitFor(const std::string& name, int timeoutMs, std::vector<Json::Value>* skipped)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The remaining time is recomputed on each pass, so the frames that are skipped all share
        // one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto f = next(static_cast<int>(left.count()));
        if (!f)
            return std::nullopt;
        Json::Value v = parseJson(*f);
        // Frames that are not objects, or that carry another name, are skipped.
        if (v.isObject() && v.get("name", "").asString() == name)
            return v;
        if (skipped)
            skipped->push_back(v);
    }
}

std::vector<Json::Value> WsClient::drain(int windowMs)
{
    std::vector<Json::Value> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The window is shared the same way, so drain returns once it is over, or earlier when no
        // frame arrives within the time left.
        if (left.count() <= 0)
            break;
        auto f = next(static_cast<int>(left.count()));
        if (!f)
            break;
        out.push_back(parseJson(*f));
    }
    return out;
}

bool WsClient::isClosed()
{
    std::lock_guard<std::mutex> l(m_mt);
    // Set by the fail and close handlers.
    return m_closed;
}
