/*
 * Writes the user log's lines for file and folder tasks. Each method formats one translatable line
 * from a path, sizes, a failure code or a start time, then passes it to agentLog() at info,
 * warning or error level. Durations are measured from a time point the caller took with
 * TaskLog::Clock. Sizes are formatted in the C locale with IEC units, so the figures do not follow
 * the user's locale.
 */
#include "component/TaskLog.h"

#include <QLocale>

#include "utils/AgentLog.h"

namespace {

QString path(const std::string& p) { return QString::fromStdString(p); }

double secondsSince(TaskLog::Clock::time_point since)
{
    // duration<double> gives seconds with their fraction rather than whole clock ticks.
    return std::chrono::duration<double>(TaskLog::Clock::now() - since).count();
}

// Two decimals below ten seconds and one above: 3.456 s gives "3.46" and 42.27 s gives "42.3".
QString secondsText(double s) { return QString::number(s, 'f', s < 10 ? 2 : 1); }

// A run shorter than a millisecond has no speed worth a figure.
QString speedText(int64_t bytes, double seconds)
{
    // Bytes per second are truncated to an integer before formatting: 5000000 bytes over 2 s gives
    // 2500000, shown as "2.4 MiB/s".
    if (seconds < 0.001)
        return QStringLiteral("-");
    return TaskLog::tr("%1/s").arg(TaskLog::size(static_cast<int64_t>(static_cast<double>(bytes) / seconds)));
}

// The event's "msg": the server's own words, or the transfer's failure.
QString withMessage(QString line, const std::string& message)
{
    // Only the first 300 bytes of the message are kept, and an empty message adds nothing to the
    // line.
    if (!message.empty())
        line = TaskLog::tr("%1 (%2)").arg(line, QString::fromStdString(message.substr(0, 300)));
    return line;
}

}  // namespace

QString TaskLog::reason(uint16_t code)
{
    // Codes with no text here, namely 3, 13, 15 and any code above 16, fall to "unknown error".
    switch (code) {
    case 0:
        return tr("a block was not stored (server status, offset or transfer failure)");
    case 1:
        return tr("the transfer failed while receiving the server's answer");
    case 2:
        return tr("the file or folder does not exist or cannot be opened");
    case 4:
        return tr("the file is larger than the maximum file size");
    case 5:
        return tr("the file is empty");
    case 6:
        return tr("a file of the folder cannot be read");
    case 7:
        return tr("the folder holds more entries than allowed");
    case 8:
        return tr("the folder is larger than allowed");
    case 9:
        return tr("a file of the folder is larger than the maximum file size");
    case 10:
        return tr("the folder holds more files than allowed");
    case 11:
        return tr("the server failed or its answer is not readable");
    case 12:
        return tr("the server cannot be reached");
    case 14:
        return tr("the server reported the address as not found");
    case 16:
        return tr("the folder's database has no pending files left");
    default:
        return tr("unknown error");
    }
}

QString TaskLog::size(int64_t bytes)
{
    // Precision 1 in IEC format writes binary units: 1536 bytes gives "1.5 KiB".
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

void TaskLog::uploadStarted(const std::string& p, int64_t size, int64_t from)
{
    // The resume point appears only when the upload starts past byte zero.
    if (from > 0)
        agentLog().info(tr("Upload started: %1 (%2, resuming at %3)").arg(path(p), TaskLog::size(size), TaskLog::size(from)));
    else
        agentLog().info(tr("Upload started: %1 (%2)").arg(path(p), TaskLog::size(size)));
}

void TaskLog::uploadFinished(const std::string& p, int64_t bytes, Clock::time_point since)
{
    const double s = secondsSince(since);
    // The byte count is written as plain digits, while the speed beside it uses the IEC size form.
    agentLog().info(tr("Upload finished: %1, %2 bytes sent in %3 s (%4)")
                        .arg(path(p), QString::number(bytes), secondsText(s), speedText(bytes, s)));
}

void TaskLog::uploadFailed(const std::string& p, uint16_t code, const std::string& serverMessage)
{
    // A failure is logged as a warning, with the code both as a number and as reason(code)'s text,
    // followed by the server's message if there is one.
    agentLog().warning(withMessage(tr("Upload failed: %1, code %2: %3").arg(path(p), QString::number(code), reason(code)),
                                         serverMessage));
}

void TaskLog::uploadStopped(const std::string& p) { agentLog().info(tr("Upload stopped: %1").arg(path(p))); }

void TaskLog::hashStarted(const std::string& p, int64_t size)
{
    agentLog().info(tr("Hashing started: %1 (%2)").arg(path(p), TaskLog::size(size)));
}

void TaskLog::hashFinished(const std::string& p, int64_t size, Clock::time_point since)
{
    const double s = secondsSince(since);
    agentLog().info(tr("Hashing finished: %1, %2 bytes in %3 s (%4)")
                        .arg(path(p), QString::number(size), secondsText(s), speedText(size, s)));
}

void TaskLog::hashFailed(const std::string& p, uint16_t code)
{
    agentLog().warning(tr("Hashing failed: %1, code %2: %3").arg(path(p), QString::number(code), reason(code)));
}

void TaskLog::startsOver(const std::string& p)
{
    agentLog().info(tr("%1 is not as it was when its stored blocks were read: it is sent again from its start").arg(path(p)));
}

void TaskLog::saveFailed(const std::string& p, const std::string& error)
{
    agentLog().warning(tr("Saving the progress of %1 failed: %2").arg(path(p), QString::fromStdString(error)));
}

void TaskLog::folderScanStarted(const std::string& p) { agentLog().info(tr("Folder scan started: %1").arg(path(p))); }

void TaskLog::folderScanFinished(const std::string& p, int64_t files, int64_t folders, Clock::time_point since)
{
    // The scan line carries counts and elapsed time but no speed.
    agentLog().info(tr("Folder scan finished: %1, %2 files and %3 folders in %4 s")
                        .arg(path(p), QString::number(files), QString::number(folders), secondsText(secondsSince(since))));
}

void TaskLog::folderHashStarted(const std::string& p) { agentLog().info(tr("Folder hashing started: %1").arg(path(p))); }

void TaskLog::folderHashFinished(const std::string& p, Clock::time_point since)
{
    agentLog().info(tr("Folder hashing finished: %1 in %2 s").arg(path(p), secondsText(secondsSince(since))));
}

void TaskLog::folderUploadStarted(const std::string& p) { agentLog().info(tr("Folder upload started: %1").arg(path(p))); }

void TaskLog::folderUploadFinished(const std::string& p, int64_t files, int64_t bytes, Clock::time_point since)
{
    const double s = secondsSince(since);
    // The folder line gives bytes as an IEC size, where a single upload's line gives a raw count.
    agentLog().info(tr("Folder upload finished: %1, %2 files, %3 in %4 s (%5)")
                        .arg(path(p), QString::number(files), size(bytes), secondsText(s), speedText(bytes, s)));
}

void TaskLog::folderFailed(const std::string& p, uint16_t code, const std::string& message)
{
    QString line = tr("Folder task failed: %1, code %2: %3").arg(path(p), QString::number(code), reason(code));
    // Adds the same suffix as withMessage, with the same 300-byte cut.
    if (!message.empty())
        line = tr("%1 (%2)").arg(line, QString::fromStdString(message.substr(0, 300)));
    agentLog().warning(line);
}

void TaskLog::folderStopped(const std::string& p) { agentLog().info(tr("Folder task stopped: %1").arg(path(p))); }

void TaskLog::folderBroken(const std::string& p, const std::string& what)
{
    // This is the only method that logs at error level, and it logs what in full, without the
    // 300-byte cut applied to messages.
    agentLog().error(tr("Folder task ended: %1: %2").arg(path(p), QString::fromStdString(what)));
}

void TaskLog::folderFileFailed(const std::string& p, uint16_t code, const std::string& serverMessage)
{
    // A file of a folder is logged with the file's own path and the same code reasons as a single
    // upload.
    agentLog().warning(withMessage(tr("A file of a folder failed: %1, code %2: %3").arg(path(p), QString::number(code), reason(code)),
                                         serverMessage));
}
