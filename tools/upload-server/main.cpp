// The reference upload server: receives blocks from the agent, checks and stores them.
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include <malloc.h>

#include "HttpServer.h"
#include "ServerOptions.h"
#include "UploadService.h"

namespace {

// Every block arrives on its own connection, and its body and its decoded bytes are buffers of
// megabytes that live for one request. Left to itself, the allocator hands buffers that large
// out as fresh mappings, or gives them back to the system when they are freed, and the next
// block then faults in every page again: with encrypted 4 MiB blocks that took twice the CPU of
// all the server's other work on them. Buffers up to 32 MiB (the most the allocator allows) are
// kept in its heaps instead, and freed memory stays for the next block. Best effort: an
// allocator that refuses (a sanitizer's, say) costs only speed.
void keepBlockBuffersMapped()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv)
{
    keepBlockBuffersMapped();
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
