// The listeners of one event of an object that is wired once and then raises its events on
// the thread that runs it (a block's web client, a file's block writer, a folder's file
// worker): called in the order they were added, with no lock and no state of its own until a
// listener is added. Such objects are made for every file or block, and a thread-safe signal
// allocated its state and lock for each of their events, which for small files cost more than
// the file's header lines.
#pragma once
#include <functional>
#include <utility>
#include <vector>

template <class... Args>
class ListenerList {
public:
    // Listeners are added before the events are raised and stay until the owner goes.
    template <class F>
    void connect(F&& listener)
    {
        m_listeners.emplace_back(std::forward<F>(listener));
    }
    // Raised by one thread at a time.
    void operator()(Args... args) const
    {
        for (const auto& listener : m_listeners)
            listener(args...);
    }

private:
    std::vector<std::function<void(Args...)>> m_listeners;
};
