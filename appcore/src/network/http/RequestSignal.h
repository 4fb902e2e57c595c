// The listeners of one event of a request, called in the order they were added, on the thread
// that raises the event. A request is made for every block and belongs to one thread (see
// HttpRequest), so this holds nothing until a listener is added and takes no lock: a
// thread-safe signal allocated its own state for each of a request's events, which for small
// blocks cost more than the block's header lines.
#pragma once
#include <functional>
#include <utility>
#include <vector>

template <class... Args>
class RequestSignal {
public:
    // Listeners stay until the request goes; none may add another while the event is raised.
    template <class F>
    void connect(F&& listener)
    {
        m_listeners.emplace_back(std::forward<F>(listener));
    }
    void operator()(Args... args) const
    {
        for (const auto& listener : m_listeners)
            listener(args...);
    }

private:
    std::vector<std::function<void(Args...)>> m_listeners;
};
