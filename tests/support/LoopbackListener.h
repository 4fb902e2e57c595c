// A bare listening socket on a loopback address: a stand-in for a program that holds a port or
// serves pages there.
#pragma once

class LoopbackListener {
public:
    // ipv6: on ::1 instead of 127.0.0.1. port 0 picks a free one. port() is 0 when it failed.
    explicit LoopbackListener(bool ipv6 = false, int port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
};
