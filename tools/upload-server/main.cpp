// The reference upload server: receives blocks from the agent, checks and stores them.
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "HttpServer.h"
#include "ServerOptions.h"
#include "UploadService.h"

int main(int argc, char** argv)
{
    ServerOptions options;
    try {
        options = ServerOptions::parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "upload-server: " << e.what() << "\n" << ServerOptions::usage();
        return 2;
    }
    if (options.help) {
        std::cout << ServerOptions::usage();
        return 0;
    }
    try {
        auto service = std::make_shared<UploadService>(options);
        const int threads = options.threads > 0
                                ? options.threads
                                : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
        HttpServer server(service, options.port, options.maxBody, threads);
        // Tests and scripts wait for this line to learn the port.
        std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "upload-server: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "stopped" << std::endl;
    return 0;
}
