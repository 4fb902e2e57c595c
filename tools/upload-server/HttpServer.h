// Accepts connections on 127.0.0.1 and runs the I/O threads until SIGINT or SIGTERM.
#pragma once
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

class UploadService;

class HttpServer {
public:
    // Binds at once (port 0 picks a free one); throws boost::system::system_error on failure.
    HttpServer(std::shared_ptr<UploadService> service, int port, std::uint64_t maxBody);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }
    // Serves on `threads` threads (the caller's among them) until a stop signal; returns then.
    void run(int threads);

private:
    void accept();
    void stop();

    boost::asio::io_context m_ioc;
    boost::asio::signal_set m_signals;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<UploadService> m_service;
    std::uint64_t m_maxBody;
    int m_port = 0;
};
