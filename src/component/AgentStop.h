// The agent is ending: long work (listings, child updates, hashing) looks here and cuts itself
// short. Set by a termination signal or when the event loop ends; never cleared.
#pragma once
#include <chrono>

class AgentStop {
public:
    // Async-signal-safe.
    static void request();
    static bool requested();
    // How long the agent may take to end after a termination signal before it ends at once.
    static constexpr std::chrono::seconds kGrace{4};
};
