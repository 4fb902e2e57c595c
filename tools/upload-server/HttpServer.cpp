#include "HttpServer.h"

#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>

#include "HttpSession.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpServer::HttpServer(std::shared_ptr<UploadService> service, int port, std::uint64_t maxBody)
    : m_signals(m_ioc, SIGINT, SIGTERM), m_acceptor(m_ioc), m_service(std::move(service)), m_maxBody(maxBody)
{
    const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    m_acceptor.open(ep.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    m_acceptor.bind(ep);
    m_acceptor.listen(net::socket_base::max_listen_connections);
    m_port = m_acceptor.local_endpoint().port();
}

void HttpServer::accept()
{
    // Each connection gets its own strand, so its handlers never run at the same time while
    // different connections are served in parallel.
    m_acceptor.async_accept(net::make_strand(m_ioc), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec != net::error::operation_aborted)
                std::cerr << "accept failed: " << ec.message() << std::endl;
            if (!m_acceptor.is_open())
                return;
        } else {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), m_service, m_maxBody)->start();
        }
        accept();
    });
}

void HttpServer::stop()
{
    // Only the context is stopped: the acceptor is left alone, since an accept handler may be
    // using it on another I/O thread right now. It closes when the server is destroyed, after
    // run() has joined every thread.
    m_ioc.stop();
}

void HttpServer::run(int threads)
{
    m_signals.async_wait([this](boost::system::error_code ec, int) {
        if (!ec)
            stop();
    });
    accept();
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back([this] { m_ioc.run(); });
    m_ioc.run();
    for (auto& t : pool)
        t.join();
}
