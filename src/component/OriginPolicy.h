// Decides which WebSocket handshakes may drive the agent.
#pragma once
#include <string>
#include <vector>

// Without this check any web site the user visits could connect to the local port and
// upload the user's files anywhere. Immutable after construction; any thread.
class OriginPolicy {
public:
    // Pages from localhost / 127.0.0.1 / [::1] pass by their address (the server also asks who
    // serves them); "*" in extra allows every origin.
    explicit OriginPolicy(std::vector<std::string> extra = {});

    // An empty origin (a local non-browser client) is allowed.
    bool originAllowed(const std::string& origin) const;
    // Whether the origin is one of the extra ones, or "*" was given.
    bool originListed(const std::string& origin) const;
    // For a page served from the loopback address: the port it names, or its scheme's default
    // (80, 443). 0 for any other origin.
    static int loopbackPagePort(const std::string& origin);
    // The Host header must name the loopback address, which closes the DNS-rebinding route.
    static bool hostAllowed(const std::string& host);
    // The allowed origins for the start line: "*" or the local ones and the extra ones.
    std::string describe() const;

private:
    bool m_any = false;
    std::vector<std::string> m_extra;  // lower-case, without trailing slash
};
