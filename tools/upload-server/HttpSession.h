// One client connection: reads HTTP/1.0 or 1.1 requests (keep-alive and 100-continue
// included), hands each to the upload service and carries out its outcome. Lives as long as
// one of its asynchronous operations holds it; all of them run on the connection's one thread.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "ActiveRequest.h"
#include "ConnectionCount.h"
#include "ScratchBuffer.h"
#include "IncomingRequest.h"

struct Outcome;
class UploadService;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<UploadService> service,
                std::uint64_t maxBody, std::atomic<int>& threadConnections);
    void start();
    // The service's view of a parsed request; the body is not copied and must outlive it.
    static IncomingRequest incoming(const boost::beast::http::request<boost::beast::http::string_body>& req,
                                    std::string_view body);

private:
    void readHeader();
    void onHeader(boost::system::error_code ec);
    void readBody();
    void onBody(boost::system::error_code ec);
    void handle(std::string_view body);
    void carryOut(Outcome&& outcome, unsigned version, bool keepAlive);
    void answer(int status, std::string body, const std::string& contentType, unsigned version, bool keepAlive);
    void prepareAnswer(int status, std::string body, const std::string& contentType, unsigned version,
                       bool keepAlive);
    void sendAnswer();
    // Holds the prepared answer back for `delay` on the timer, without keeping a thread, while
    // watching the socket so that a client that gives up meanwhile ends the request at once.
    void delayAnswer(std::chrono::milliseconds delay);
    void watchDuringDelay();
    void onDelayRead(boost::system::error_code ec, std::size_t n);
    void onDelayOver(boost::system::error_code ec);
    void onWrite(boost::system::error_code ec);
    void waitForPeerClose();
    // One deadline per step (not per read): a connection idle past it is closed.
    void arm(std::chrono::steady_clock::duration limit);
    void close(bool reset);

    ConnectionCount m_counted;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    boost::beast::flat_buffer m_buffer;
    std::shared_ptr<UploadService> m_service;
    std::uint64_t m_maxBody;
    // Reads the header; also reads the body of the rare request without a Content-Length.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    // With a Content-Length the body goes straight from the socket into this buffer.
    ScratchBuffer m_body;
    boost::beast::http::response<boost::beast::http::empty_body> m_continue;
    boost::beast::http::response<boost::beast::http::string_body> m_res;
    std::array<char, 4096> m_sink{};
    bool m_delaying = false;  // the delay's timer has not fired yet
    bool m_watching = false;  // a read started by watchDuringDelay() is outstanding
    bool m_carriedBlock = false;  // a block request came on this connection (counted once)
    // Set while a block request is in progress: from its header until its answer is handed to
    // the socket or the connection closes. Destroyed before m_service, which owns the gauge.
    std::optional<ActiveRequest> m_inProgress;
};
