/*
 * Filters lines by level, stamps them with time and level name, and hands each line to standard
 * error, the rotating log file and the window sink. `write` does all of this under one mutex, and
 * the setters and file calls take the same mutex, so a sink never changes halfway through a line.
 * A thread-local flag notices a sink that logs in turn. Such a nested line goes straight to
 * standard error without the lock. Qt's own messages enter through a message handler that calls
 * `write`.
 */
#include "utils/AgentLog.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>

#include "utils/RotatingLogFile.h"

AgentLog& AgentLog::instance()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static AgentLog log;
    return log;
}

AgentLog::AgentLog() = default;
AgentLog::~AgentLog() = default;

QString AgentLog::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QCoreApplication::translate("AgentLog", "debug");
    case LogLevel::Info:
        return QCoreApplication::translate("AgentLog", "info");
    case LogLevel::Warning:
        return QCoreApplication::translate("AgentLog", "warning");
    case LogLevel::Error:
        return QCoreApplication::translate("AgentLog", "error");
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to
    // `LogLevel`.
    return QString();
}

QString AgentLog::format(LogLevel level, const QString& text)
{
    // The bracket holds the translated level name, so its text depends on the translator that is
    // installed.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [")
        + levelName(level) + QStringLiteral("] ") + text;
}

namespace {
// Set while this thread writes the sinks: a sink that logs in turn (Qt warning from the window)
// must not wait for the lock it holds.
thread_local bool t_writing = false;

class Writing {
public:
    Writing() { t_writing = true; }
    ~Writing() { t_writing = false; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
};
}  // namespace

void AgentLog::write(LogLevel level, const QString& text)
{
    // Checked before formatting, so dropped lines cost no string building; `enabled` reads the
    // atomic without the lock.
    if (!enabled(level))
        return;
    const QString line = format(level, text);
    const std::string bytes = line.toStdString();
    // One write a line: what else writes to standard error does not cut into it.
    const std::string withEnd = bytes + '\n';
    // Re-entered from a sink on this thread, which already holds `m_mutex`, and `std::mutex` is
    // not recursive. The nested line goes to standard error only, whatever `m_stderr` says.
    if (t_writing) {
        std::fwrite(withEnd.data(), 1, withEnd.size(), stderr);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The destructor clears the flag on every way out of this scope, a throwing sink included.
    const Writing writing;
    if (m_stderr) {
        std::fwrite(withEnd.data(), 1, withEnd.size(), stderr);
        std::fflush(stderr);
    }
    // The file gets the line without its newline, because `writeLine` adds one.
    if (m_file)
        m_file->writeLine(bytes);
    if (m_window)
        m_window(level, line);
}

void AgentLog::setLevel(LogLevel level) { m_level = static_cast<int>(level); }

// With the default `Info` (1), `Debug` (0) is dropped; `Info`, `Warning` and `Error` pass.
bool AgentLog::enabled(LogLevel level) const { return static_cast<int>(level) >= m_level.load(); }

void AgentLog::setWindowSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_window = std::move(sink);
}

void AgentLog::setStderr(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stderr = on;
}

bool AgentLog::openFile(const std::string& path, long long maxBytes, int keep)
{
    // Built and opened before taking the lock, so a slow open holds up no other thread's line. A
    // failed open leaves the current file in place.
    auto file = std::make_unique<RotatingLogFile>(path, maxBytes, keep);
    if (!file->open())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file = std::move(file);
    return true;
}

void AgentLog::closeFile()
{
    // Declared before the lock, so it is destroyed after the lock is released: the old file closes
    // outside the mutex.
    std::unique_ptr<RotatingLogFile> file;
    std::lock_guard<std::mutex> lock(m_mutex);
    file.swap(m_file);
}

namespace {

void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Debug, info and warning messages all become `Debug` lines, so the default level drops them.
    agentLog().write(type == QtCriticalMsg || type == QtFatalMsg ? LogLevel::Error : LogLevel::Debug, text);
}

}  // namespace

// Replaces any earlier handler; the previous one that Qt returns is not kept.
void AgentLog::captureQtMessages() { qInstallMessageHandler(qtMessage); }
