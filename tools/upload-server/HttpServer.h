// Accepts connections on 127.0.0.1 and runs the I/O threads until SIGINT or SIGTERM.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

class UploadService;

class HttpServer {
public:
    // Binds at once (port 0 picks a free one); throws boost::system::system_error on failure.
    HttpServer(std::shared_ptr<UploadService> service, int port, std::uint64_t maxBody, int threads);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }
    // Serves on the threads (the caller's among them) until a stop signal; returns then.
    void run();

private:
    // One I/O context per thread, and a connection stays on one from accept to close: none of
    // its steps waits for another thread to be woken, which on a busy machine costs more than
    // the step itself. The count is declared first so that it outlives the connections that
    // the context still holds when it is destroyed.
    struct Worker {
        std::atomic<int> connections{0};
        boost::asio::io_context ioc{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy{ioc.get_executor()};
    };

    static std::vector<std::unique_ptr<Worker>> makeWorkers(int threads);
    void useFullReceiveWindow();
    void accept();
    Worker& leastBusy();
    void stop();

    std::vector<std::unique_ptr<Worker>> m_workers;  // the first one also accepts and hears signals
    boost::asio::signal_set m_signals;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<UploadService> m_service;
    std::uint64_t m_maxBody;
    int m_port = 0;
};
