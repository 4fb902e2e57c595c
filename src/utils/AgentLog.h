// The program's log: levelled lines written whole, from any thread, to standard error, the
// log window and the log file.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

class RotatingLogFile;

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Every sink is written under one lock, so lines from different threads never mix. Texts a
// person reads are passed in translated (tr / QCoreApplication::translate with English sources).
class AgentLog {
public:
    using Sink = std::function<void(LogLevel, const QString& line)>;

    static AgentLog& instance();

    void debug(const QString& text) { write(LogLevel::Debug, text); }
    void info(const QString& text) { write(LogLevel::Info, text); }
    void warning(const QString& text) { write(LogLevel::Warning, text); }
    void error(const QString& text) { write(LogLevel::Error, text); }
    void write(LogLevel level, const QString& text);

    // Lines below this level are dropped (default Info).
    void setLevel(LogLevel level);
    bool enabled(LogLevel level) const;

    // The log window's hand-off; it is called under the log's lock and must only queue the line
    // (the window's msg does). Cleared with nullptr before the window goes.
    void setWindowSink(Sink sink);
    // Standard error is written unless switched off (tests of the other sinks).
    void setStderr(bool on);
    // Opens (appending) the log file, rotated at maxBytes with keep old files (path.1 ...).
    // False if it cannot be opened; the other sinks go on.
    bool openFile(const std::string& path, long long maxBytes = kFileBytes, int keep = kOldFiles);
    void closeFile();

    // Qt's own messages (platform plugin notes and the like) become debug lines, critical ones
    // errors, so they neither clutter the default log nor cut into its lines.
    static void captureQtMessages();

    // "2026-01-02 03:04:05.678 [info] text": what every sink receives.
    static QString format(LogLevel level, const QString& text);
    static QString levelName(LogLevel level);

    static constexpr long long kFileBytes = 4LL * 1024 * 1024;
    static constexpr int kOldFiles = 3;

private:
    AgentLog();
    ~AgentLog();

    mutable std::mutex m_mutex;
    // Read without the lock: a sink that logs in turn asks for it while the lock is held.
    std::atomic<int> m_level{static_cast<int>(LogLevel::Info)};
    bool m_stderr = true;
    Sink m_window;
    std::unique_ptr<RotatingLogFile> m_file;
};

inline AgentLog& agentLog() { return AgentLog::instance(); }
