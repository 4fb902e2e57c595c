/*
 * Starts and supervises child processes for end-to-end tests. ChildProcess forks and execs a
 * program with standard output and standard error sent to files and a merged environment, reaps it
 * by polling, and stops it with SIGTERM and then SIGKILL. AgentProcess builds on it: it picks a
 * port, builds the agent's arguments and environment, and counts the agent as ready only when the
 * port answers and the agent's output names that port. Each agent gets a sequence number, so
 * several agents can share one folder without mixing their output files. Loopback helpers find a
 * free port and connect with optional time-outs, and a last helper removes the shared memory
 * segments a given process created.
 */
#include "AgentProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Eventually.h"

extern char** environ;

// Binding port 0 makes the kernel choose a port, and getsockname reads which one it chose. The
// socket is closed before returning, so the port is only known to be free at that moment;
// AgentProcess::start retries for that reason.
int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connectLoopback(int port, int ioTimeoutSeconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (ioTimeoutSeconds > 0) {
        // The time-out is in whole seconds, with no microsecond part.
        timeval tv{ioTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries every 20 ms until the deadline. With a timeoutMs of 0 or less it returns false without
// trying.
bool waitForPort(int port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A child that is still unreaped is stopped with a 3 s grace period, so no test leaves a process
// running.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        stop(3000);
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& outPath,
                         const std::string& errPath)
{
    // argv[0] is the program path itself. The argv pointers point into argStore's strings, so
    // argStore must outlive execve.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The environment starts as a copy of this process's own. Each added "NAME=value" entry first
    // removes every entry starting with the same "NAME=". For example, "LANG=C.UTF-8" removes an
    // inherited "LANG=..." but not "LANGUAGE=...", because the key includes the '='.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const auto& add : env) {
        const std::string key = add.substr(0, add.find('=') + 1);
        for (auto it = envStore.begin(); it != envStore.end();)
            it = it->compare(0, key.size(), key) == 0 ? envStore.erase(it) : it + 1;
        envStore.push_back(add);
    }
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Resets the status so that a status from an earlier run is not returned for this one.
    m_status = -1;
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // Child side: the output files are created or truncated, and standard input reads /dev/null.
    // If execve fails, _exit(127) ends the child without running the test process's atexit
    // handlers.
    if (m_pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nul = ::open("/dev/null", O_RDONLY);
        ::dup2(nul, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

// Polls waitpid with WNOHANG every 10 ms. A reaped child gives its exit code, or 128 plus the
// signal number, so a SIGKILL gives 137. After that, m_pid is -1 and later calls return the stored
// status. A timeoutMs of 0 checks once without sleeping.
int ChildProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::stop(int graceMs)
{
    if (m_pid <= 0)
        return m_status;
    ::kill(m_pid, SIGTERM);
    // SIGKILL is sent only when the child is still unreaped after the grace period.
    if (wait(graceMs) == -1 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait(10000);
    }
    return m_status;
}

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    wait(10000);
}

int AgentProcess::s_seq = 0;

AgentProcess::AgentProcess(std::vector<std::string> extraArgs, std::string tmpDir)
    : m_args(std::move(extraArgs)), m_tmp(std::move(tmpDir)), m_seq(++s_seq)
{
    // An empty tmpDir makes this object own a TempDir, which lives exactly as long as the object.
    if (m_tmp.empty()) {
        m_ownTmp = std::make_unique<TempDir>();
        m_tmp = m_ownTmp->path();
    }
}

AgentProcess::~AgentProcess()
{
    m_child.stop(5000);  // before the folder it writes into goes
}

// The test's m_env entries come after these defaults. Because ChildProcess::start drops earlier
// entries with the same name, a test's entry overrides a default.
std::vector<std::string> AgentProcess::env() const
{
    // English texts and the test process's own state folder (with the log file), unless the
    // test sets its own: like one user's agents, agents started one after another find the
    // progress their predecessors saved.
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + m_tmp, "XDG_RUNTIME_DIR=" + m_tmp,
                                 "XDG_STATE_HOME=" + TempDir::stateHome(), "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=",
                                 "LANGUAGE="};
    env.insert(env.end(), m_env.begin(), m_env.end());
    return env;
}

// With a fixed port there is one attempt; with port 0, up to three freshly picked ports are tried.
bool AgentProcess::start(int port, bool waitUntilListening)
{
    // A port found free here can be taken by another test before the agent binds it; the agent
    // then ends saying so, and another port is tried.
    const int attempts = port ? 1 : 3;
    for (int i = 0; i < attempts; ++i) {
        m_port = port ? port : freePort();
        launch();
        if (!waitUntilListening || waitUntilServing(15000))
            return true;
        // Another port is tried only when the agent has ended and its output says the port is
        // taken. An agent still running, or one that failed for another reason, ends the attempts.
        if (m_child.running() || log().find("is taken") == std::string::npos)
            return false;
    }
    return false;
}

void AgentProcess::launch()
{
    // The port argument comes first, then the test's extra arguments.
    std::vector<std::string> args{"port=" + std::to_string(m_port)};
    args.insert(args.end(), m_args.begin(), m_args.end());
    const std::string tag = std::to_string(m_seq);
    std::string program = AGENT_BIN;
    // With a launcher, its first element becomes the program, followed by its other arguments,
    // then the agent path and the agent's arguments. {"/usr/bin/unshare", "-U"} runs
    // /usr/bin/unshare -U AGENT_BIN port=N.
    if (!m_launcher.empty()) {
        std::vector<std::string> launched(m_launcher.begin() + 1, m_launcher.end());
        launched.push_back(program);
        launched.insert(launched.end(), args.begin(), args.end());
        args = std::move(launched);
        program = m_launcher.front();
    }
    // Records the shared log file's current size, so logFile returns only the lines written after
    // this launch.
    m_logStart = TempDir::readAll(TempDir::stateRoot() + "/agent.log").size();
    m_child.start(program, args, env(), m_tmp + "/agent" + tag + ".out", m_tmp + "/agent" + tag + ".err");
}

bool AgentProcess::waitUntilServing(int timeoutMs)
{
    // The port answering is not enough: whoever took it from the agent answers too. The agent's
    // start line names the port once it listens.
    const std::string startLine = "127.0.0.1:" + std::to_string(m_port);
    // serving becomes true only once the start line is seen. The result also requires the child to
    // be running, so an agent that printed the line and then ended counts as not serving.
    bool serving = false;
    eventually(
        [&] {
            // wait(0) reaps an ended child without blocking. Returning true then ends the polling
            // early.
            if (m_child.wait(0) != -1)
                return true;  // ended: it will not serve
            const int fd = connectLoopback(m_port);
            if (fd < 0)
                return false;
            ::close(fd);
            serving = log().find(startLine) != std::string::npos;
            return serving;
        },
        timeoutMs);
    return serving && m_child.running();
}

std::string AgentProcess::out() const { return TempDir::readAll(m_tmp + "/agent" + std::to_string(m_seq) + ".out"); }

std::string AgentProcess::err() const { return TempDir::readAll(m_tmp + "/agent" + std::to_string(m_seq) + ".err"); }

std::string AgentProcess::log() const { return out() + err(); }

std::string AgentProcess::logFile() const
{
    // The state folder (and its log file) is the test process's: this agent's lines are those
    // written since it started.
    const std::string all = TempDir::readAll(TempDir::stateRoot() + "/agent.log");
    // If the file is now shorter than the recorded offset, the whole file is returned.
    return m_logStart <= all.size() ? all.substr(m_logStart) : all;
}

// Checks once more after the deadline, so text written during the last sleep still counts.
bool AgentProcess::waitForOutput(const std::string& text, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log().find(text) != std::string::npos;
}

// The second agent gets the same environment, and so the same TMPDIR. Its output files have fixed
// names, so each call overwrites the previous one's.
int AgentProcess::runSecond(int port, std::string& err, int timeoutMs)
{
    ChildProcess second;
    const std::string errPath = m_tmp + "/second.err";
    second.start(AGENT_BIN, {"port=" + std::to_string(port)}, env(), m_tmp + "/second.out", errPath);
    int rc = second.wait(timeoutMs);
    // After a time-out the child is stopped and 1000 is added, so a SIGTERM end gives 128 + 15 +
    // 1000 = 1143, which no exit code can equal.
    if (rc == -1)
        rc = second.stop(2000) + 1000;  // still running: clearly not a refused start
    err = TempDir::readAll(errPath);
    return rc;
}

// Reads the kernel's System V shared memory table; its fifth column is the creating process's id.
// Each segment that pid created is marked for removal with IPC_RMID. Lines that do not parse as
// five numbers are skipped.
void removeSharedMemoryOf(pid_t pid)
{
    std::istringstream table(TempDir::readAll("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line);  // column names
    while (std::getline(table, line)) {
        std::istringstream cols(line);
        long long key = 0, shmid = 0, perms = 0, size = 0, cpid = 0;
        if (cols >> key >> shmid >> perms >> size >> cpid && cpid == pid)
            ::shmctl(static_cast<int>(shmid), IPC_RMID, nullptr);
    }
}
