#include "HttpServer.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "HttpSession.h"
#include "UploadService.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::vector<std::unique_ptr<HttpServer::Worker>> HttpServer::makeWorkers(int threads)
{
    std::vector<std::unique_ptr<HttpServer::Worker>> workers;
    for (int i = 0; i < std::max(1, threads); ++i)
        workers.push_back(std::make_unique<HttpServer::Worker>());
    return workers;
}

HttpServer::HttpServer(std::shared_ptr<UploadService> service, int port, std::uint64_t maxBody, int threads)
    : m_workers(makeWorkers(threads)),
      m_signals(m_workers.front()->ioc, SIGINT, SIGTERM),
      m_acceptor(m_workers.front()->ioc),
      m_service(std::move(service)),
      m_maxBody(maxBody)
{
    const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    m_acceptor.open(ep.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    useFullReceiveWindow();
    m_acceptor.bind(ep);
    m_acceptor.listen(net::socket_base::max_listen_connections);
    m_port = m_acceptor.local_endpoint().port();
}

void HttpServer::useFullReceiveWindow()
{
    // Every block comes on a connection of its own, and Linux starts a connection's receive
    // window at 64 KiB and widens it only as data arrives: each block spent its first part
    // waiting on that, about a sixth of the time of a 1 MiB block on loopback. A fixed buffer,
    // set before listening so that accepted connections inherit it, opens the whole window at
    // once. A fixed buffer also stops the widening, so it is set only where the system grants
    // all of it; a capped one would slow down one long request.
    constexpr int wanted = 4 << 20;
    tcp::socket probe(m_workers.front()->ioc);
    boost::system::error_code ec;
    probe.open(tcp::v4(), ec);
    if (!ec)
        probe.set_option(net::socket_base::receive_buffer_size(wanted), ec);
    net::socket_base::receive_buffer_size granted;
    if (!ec)
        probe.get_option(granted, ec);
    if (!ec && granted.value() >= wanted)
        m_acceptor.set_option(net::socket_base::receive_buffer_size(wanted), ec);  // only a speed-up
}

HttpServer::Worker& HttpServer::leastBusy()
{
    // Ties go to the first, the accepting thread: one client's blocks, one connection after
    // another, are then served where they are accepted, with no hand-over at all.
    Worker* best = m_workers.front().get();
    for (const auto& w : m_workers)
        if (w->connections < best->connections)
            best = w.get();
    return *best;
}

void HttpServer::accept()
{
    m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket accepted) {
        if (ec) {
            if (ec != net::error::operation_aborted)
                std::cerr << "accept failed: " << ec.message() << std::endl;
            if (!m_acceptor.is_open())
                return;
        } else {
            // The thread is chosen now, not when the accept began: by now the last connection
            // may be gone.
            Worker& worker = leastBusy();
            boost::system::error_code failed;
            tcp::socket socket(worker.ioc);
            if (&worker == m_workers.front().get()) {
                socket = std::move(accepted);
            } else {
                const auto fd = accepted.release(failed);
                if (!failed) {
                    socket.assign(tcp::v4(), fd, failed);
                    if (failed)
                        ::close(fd);
                }
            }
            if (failed) {
                std::cerr << "accept failed: " << failed.message() << std::endl;
            } else {
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                m_service->connections().accepted();
                std::make_shared<HttpSession>(std::move(socket), m_service, m_maxBody, worker.connections)->start();
            }
        }
        accept();
    });
}

void HttpServer::stop()
{
    // Only the contexts are stopped: the acceptor closes when the server is destroyed, after
    // run() has joined every thread.
    for (auto& w : m_workers)
        w->ioc.stop();
}

void HttpServer::run()
{
    m_signals.async_wait([this](boost::system::error_code ec, int) {
        if (!ec)
            stop();
    });
    accept();
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < m_workers.size(); ++i)
        pool.emplace_back([w = m_workers[i].get()] { w->ioc.run(); });
    m_workers.front()->ioc.run();
    for (auto& t : pool)
        t.join();
}
