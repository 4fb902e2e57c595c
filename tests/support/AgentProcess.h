// Runs a real program (the agent or a helper server) as a child process for end-to-end tests.
#pragma once
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TempDir.h"

int freePort();
// A killed agent cannot release its single-instance segment; left behind, it would turn away a
// later agent whose key file happens to get the same inode.
void removeSharedMemoryOf(pid_t pid);
// A TCP connection to 127.0.0.1:port: its descriptor, or -1. With ioTimeoutSeconds above 0 a
// read or write that waits longer fails instead of hanging the test.
int connectLoopback(int port, int ioTimeoutSeconds = 0);
// Polls until a TCP connection to 127.0.0.1:port succeeds.
bool waitForPort(int port, int timeoutMs);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // stdout and stderr go to files; extra environment entries are "NAME=value".
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& outPath, const std::string& errPath);
    // SIGTERM, then SIGKILL if it has not ended after the grace period. Returns the exit status
    // (or 128 + signal).
    int stop(int graceMs = 10000);
    void kill();
    // Waits for the child to end by itself; -1 on time-out.
    int wait(int timeoutMs);
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// The agent on a free port with its own temporary folder (which also keeps its
// single-instance key apart from other tests).
class AgentProcess {
public:
    // tmpDir: where the agent's TMPDIR points; empty makes a private one.
    explicit AgentProcess(std::vector<std::string> extraArgs = {}, std::string tmpDir = "");
    ~AgentProcess();

    // Extra "NAME=value" entries for the agent's environment (before start).
    void setEnv(std::vector<std::string> env) { m_env = std::move(env); }
    // A program (full path) and its arguments that start the agent, e.g. {"/usr/bin/unshare", "-U"}.
    void setLauncher(std::vector<std::string> launcher) { m_launcher = std::move(launcher); }
    // Waits until the port accepts connections unless told not to (an agent expected to fail).
    bool start(int port = 0, bool waitUntilListening = true);
    int stop(int graceMs = 10000) { return m_child.stop(graceMs); }
    void kill() { m_child.kill(); }
    int port() const { return m_port; }
    const std::string& tmpDir() const { return m_tmp; }
    std::string out() const;
    std::string err() const;
    // Standard output and standard error together (the log goes to standard error).
    std::string log() const;
    // The lines this agent wrote to the log file in the state folder (since its last start).
    std::string logFile() const;
    // Polls standard output and standard error for a text.
    bool waitForOutput(const std::string& text, int timeoutMs) const;
    ChildProcess& child() { return m_child; }

    // Runs one more agent with the same TMPDIR to completion: returns exit status, fills stderr.
    int runSecond(int port, std::string& err, int timeoutMs = 10000);

private:
    std::vector<std::string> env() const;
    void launch();
    // Until the agent listens on m_port; false once it has ended or the time is up.
    bool waitUntilServing(int timeoutMs);
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::vector<std::string> m_launcher;
    std::string m_tmp;
    std::unique_ptr<TempDir> m_ownTmp;
    int m_port = 0;
    size_t m_logStart = 0;
    ChildProcess m_child;
    static int s_seq;
    int m_seq;
};
