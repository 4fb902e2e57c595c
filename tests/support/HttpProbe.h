// One raw HTTP request to the agent's port and its answer, for headers no client library forges.
#pragma once
#include <string>

struct HttpAnswer {
    int status = -1;  // -1 when nothing that looks like an HTTP answer came
    std::string head;
    std::string body;  // for 101, whatever frames followed the head
    // A header's value ("" when absent); the name is matched without regard to case.
    std::string header(const std::string& name) const;
};

// Sends `request` on a new connection to address ("127.0.0.1" or "::1") and port, then reads
// until the server closes, or, after a 101, until the greeting frame has come; at most
// timeoutMs for every read.
HttpAnswer httpExchange(const std::string& address, int port, const std::string& request, int timeoutMs = 5000);

// A plain request; an empty origin sends no Origin header. Host names 127.0.0.1 or [::1].
std::string plainRequest(const std::string& method, const std::string& path, const std::string& origin,
                         const std::string& address, int port);
// A WebSocket upgrade request, the same way.
std::string upgradeRequest(const std::string& origin, const std::string& address, int port);
