// One HTTP request as the upload service sees it, free of the network library's types.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct IncomingRequest {
    std::string method;
    std::string target;
    unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    // Header lines in arrival order, names as received.
    std::vector<std::pair<std::string, std::string>> headers;
    // Points into the connection's body buffer; valid while the request is handled.
    std::string_view body;
};
