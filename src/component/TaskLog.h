// The log lines of file and folder tasks: what started, finished, failed (and why) or stopped.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include <QCoreApplication>
#include <QString>

class TaskLog {
    Q_DECLARE_TR_FUNCTIONS(TaskLog)

public:
    using Clock = std::chrono::steady_clock;

    // The meaning of an error code of "post_error" / "md5_error", for a person.
    static QString reason(uint16_t code);
    // "1.5 MiB", "820 bytes".
    static QString size(int64_t bytes);

    static void uploadStarted(const std::string& path, int64_t size, int64_t from);
    // bytes: what this run sent; since: when it started.
    static void uploadFinished(const std::string& path, int64_t bytes, Clock::time_point since);
    static void uploadFailed(const std::string& path, uint16_t code, const std::string& serverMessage);
    static void uploadStopped(const std::string& path);
    static void hashStarted(const std::string& path, int64_t size);
    static void hashFinished(const std::string& path, int64_t size, Clock::time_point since);
    static void hashFailed(const std::string& path, uint16_t code);
    static void saveFailed(const std::string& path, const std::string& error);
    // Blocks stored before belong to another state of the file: it is sent from its start.
    static void startsOver(const std::string& path);

    static void folderScanStarted(const std::string& path);
    static void folderScanFinished(const std::string& path, int64_t files, int64_t folders, Clock::time_point since);
    static void folderHashStarted(const std::string& path);
    static void folderHashFinished(const std::string& path, Clock::time_point since);
    static void folderUploadStarted(const std::string& path);
    static void folderUploadFinished(const std::string& path, int64_t files, int64_t bytes, Clock::time_point since);
    static void folderFailed(const std::string& path, uint16_t code, const std::string& message);
    static void folderStopped(const std::string& path);
    // A failure that ends a folder phase without an event (its database cannot be read).
    static void folderBroken(const std::string& path, const std::string& what);
    // One file of a folder failed; the folder goes on or reports on its own.
    static void folderFileFailed(const std::string& path, uint16_t code, const std::string& serverMessage);
};
