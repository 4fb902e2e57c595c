#include "HttpSession.h"

#include <cstring>
#include <exception>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "IncomingRequest.h"
#include "Outcome.h"
#include "TextTools.h"
#include "UploadService.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

// Generous limits: they only end connections that are plainly abandoned.
constexpr auto kHeaderWait = std::chrono::seconds(120);
constexpr auto kBodyWait = std::chrono::seconds(600);
// A stalled answer waits for the client to give up; this bounds it if the client never does.
constexpr auto kStallLimit = std::chrono::seconds(300);
// Room for the protocol lines plus whatever extra lines a page adds.
constexpr std::uint32_t kHeaderLimit = 256 * 1024;
constexpr std::size_t kLargestRead = 16 * 1024 * 1024;
// The first read of a request takes up to this much: a small block's whole request, header and
// body, in one call (the parser's own first read is 512 bytes, which split it in two).
constexpr std::size_t kFirstRead = 16 * 1024;

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket&& socket, std::shared_ptr<UploadService> service, std::uint64_t maxBody,
                         std::atomic<int>& threadConnections)
    : m_counted(threadConnections),
      m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_service(std::move(service)), m_maxBody(maxBody)
{
}

void HttpSession::start()
{
    m_buffer.reserve(kFirstRead);
    net::dispatch(m_socket.get_executor(), beast::bind_front_handler(&HttpSession::readHeader, shared_from_this()));
}

void HttpSession::arm(std::chrono::steady_clock::duration limit)
{
    m_timer.expires_after(limit);
    m_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (ec != net::error::operation_aborted)
            self->close(false);
    });
}

void HttpSession::readHeader()
{
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    m_parser->body_limit(m_maxBody);
    arm(kHeaderWait);
    http::async_read_header(m_socket, m_buffer, *m_parser,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(error_code ec)
{
    if (ec) {
        close(false);
        return;
    }
    const auto& req = m_parser->get();
    const auto method = req.method_string();
    const auto target = req.target();
    if (UploadService::isBlockRequest({method.data(), method.size()}, {target.data(), target.size()})) {
        m_inProgress.emplace(m_service->gauge());
        if (!m_carriedBlock)
            m_service->connections().carriedBlock();
        m_carriedBlock = true;
    }
    const auto length = m_parser->content_length();
    if (length && *length > m_maxBody) {
        answer(413, "{\"ok\":false,\"error\":\"body larger than " + std::to_string(m_maxBody) + " bytes\"}",
               "application/json", req.version(), false);
        return;
    }
    if (TextTools::iequals(TextTools::trim(std::string(req[http::field::expect])), "100-continue")) {
        m_continue = {};
        m_continue.version(11);
        m_continue.result(http::status::continue_);
        http::async_write(m_socket, m_continue, [self = shared_from_this()](error_code wec, std::size_t) {
            if (wec)
                self->close(false);
            else
                self->readBody();
        });
        return;
    }
    readBody();
}

void HttpSession::readBody()
{
    const auto length = m_parser->content_length();
    if (!length || m_parser->chunked()) {
        arm(kBodyWait);
        http::async_read(m_socket, m_buffer, *m_parser,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
        return;
    }
    // The usual case: a known length. Whatever came with the header is taken from the buffer,
    // the rest is read straight into place, in as few large reads as the socket allows.
    const std::size_t len = static_cast<std::size_t>(*length);
    m_body.resize(len);
    const std::size_t have = std::min(len, m_buffer.size());
    if (have > 0)  // an empty body has no storage to copy into
        std::memcpy(m_body.data(), m_buffer.data().data(), have);
    m_buffer.consume(have);
    // A small request usually comes whole with its header: nothing is left to wait for, and a
    // read of nothing would still cost a call into the system.
    if (have == len) {
        handle(viewOf(m_body));
        return;
    }
    arm(kBodyWait);
    // Each read takes all that has arrived, not the 64 KiB a plain async_read stops at: a
    // large block then costs a few reads and wake-ups instead of one per 64 KiB.
    const auto anyAmount = [](const error_code& readEc, std::size_t) -> std::size_t {
        return readEc ? 0 : kLargestRead;
    };
    net::async_read(m_socket, net::buffer(m_body.data() + have, len - have), anyAmount,
                    [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) {
                            self->close(false);
                            return;
                        }
                        self->handle(viewOf(self->m_body));
                    });
}

void HttpSession::onBody(error_code ec)
{
    if (ec == http::error::body_limit) {
        answer(413, "{\"ok\":false,\"error\":\"body larger than " + std::to_string(m_maxBody) + " bytes\"}",
               "application/json", m_parser->get().version(), false);
        return;
    }
    if (ec) {
        close(false);
        return;
    }
    handle(m_parser->get().body());
}

IncomingRequest HttpSession::incoming(const http::request<http::string_body>& req, std::string_view body)
{
    IncomingRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    in.version = req.version();
    for (const auto& f : req)
        in.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    in.body = body;
    return in;
}

void HttpSession::handle(std::string_view body)
{
    const auto& req = m_parser->get();
    const IncomingRequest in = incoming(req, body);
    const bool keepAlive = req.keep_alive();

    Outcome out;
    try {
        out = m_service->handle(in);
    } catch (const std::exception& e) {
        out = Outcome{};
        out.status = 500;
        out.contentType = "text/plain";
        out.body = std::string("server error: ") + e.what();
    }
    carryOut(std::move(out), in.version, keepAlive);
}

void HttpSession::carryOut(Outcome&& out, unsigned version, bool keepAlive)
{
    // A request body can be tens of megabytes: let it go before the answer is written.
    m_parser.reset();
    ScratchBuffer().swap(m_body);
    switch (out.kind) {
    case Outcome::Kind::Answer:
        if (out.delay.count() > 0) {
            prepareAnswer(out.status, std::move(out.body), out.contentType, version, keepAlive && !out.closeAfter);
            delayAnswer(out.delay);
            return;
        }
        answer(out.status, std::move(out.body), out.contentType, version, keepAlive && !out.closeAfter);
        return;
    case Outcome::Kind::Drop:
        close(false);
        return;
    case Outcome::Kind::Reset:
        close(true);
        return;
    case Outcome::Kind::Stall:
        arm(kStallLimit);
        waitForPeerClose();
        return;
    }
}

void HttpSession::answer(int status, std::string body, const std::string& contentType, unsigned version,
                         bool keepAlive)
{
    prepareAnswer(status, std::move(body), contentType, version, keepAlive);
    sendAnswer();
}

void HttpSession::prepareAnswer(int status, std::string body, const std::string& contentType, unsigned version,
                                bool keepAlive)
{
    m_res = {};
    m_res.version(version);
    m_res.result(static_cast<unsigned>(status));
    m_res.set(http::field::server, "upload-server");
    m_res.set(http::field::content_type, contentType);
    m_res.body() = std::move(body);
    m_res.keep_alive(keepAlive);
    m_res.prepare_payload();
    m_parser.reset();
}

void HttpSession::sendAnswer()
{
    // Counted as done before the first byte of the answer can reach the client, so a client
    // that sends its next request only after an answer never sees two counted at once.
    m_inProgress.reset();
    arm(kHeaderWait);
    http::async_write(m_socket, m_res, [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
}

void HttpSession::delayAnswer(std::chrono::milliseconds delay)
{
    // The timer replaces the body deadline; the delay itself bounds this step.
    m_delaying = true;
    m_timer.expires_after(delay);
    m_timer.async_wait([self = shared_from_this()](error_code ec) { self->onDelayOver(ec); });
    watchDuringDelay();
}

void HttpSession::watchDuringDelay()
{
    // Bytes that come meanwhile are a pipelined next request: kept in the buffer for it. Past
    // the header limit the reading stops, and the delay simply runs out.
    if (m_buffer.size() >= kHeaderLimit)
        return;
    m_watching = true;
    m_socket.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->onDelayRead(ec, n);
    });
}

void HttpSession::onDelayRead(error_code ec, std::size_t n)
{
    m_watching = false;
    if (!m_socket.is_open())
        return;  // closed meanwhile: nothing left to answer
    if (!ec)
        m_buffer.commit(n);
    else if (ec != net::error::operation_aborted) {
        // End of stream or reset: the client gave up (the stored block stays stored).
        close(false);
        return;
    }
    if (m_delaying)
        watchDuringDelay();
    else
        sendAnswer();  // the delay is over and cancelled this read to make way for the answer
}

void HttpSession::onDelayOver(error_code ec)
{
    if (ec == net::error::operation_aborted || !m_socket.is_open())
        return;
    m_delaying = false;
    if (m_watching) {
        // The answer goes out once the read has finished; two reads at once are not allowed.
        error_code ignored;
        m_socket.cancel(ignored);
        return;
    }
    sendAnswer();
}

void HttpSession::onWrite(error_code ec)
{
    if (ec || m_res.need_eof()) {
        close(false);
        return;
    }
    readHeader();
}

void HttpSession::waitForPeerClose()
{
    // Reads and throws away whatever comes until the client gives up (end of stream or reset).
    m_socket.async_read_some(net::buffer(m_sink), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec)
            self->close(false);
        else
            self->waitForPeerClose();
    });
}

void HttpSession::close(bool reset)
{
    error_code ec;
    m_inProgress.reset();
    m_timer.cancel();
    if (!m_socket.is_open())
        return;
    if (reset)
        m_socket.set_option(net::socket_base::linger(true, 0), ec);
    else
        m_socket.shutdown(net::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}
