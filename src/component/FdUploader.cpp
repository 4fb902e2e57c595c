#include "component/FdUploader.h"


#include <boost/filesystem.hpp>
#include <boost/signals2/connection.hpp>
#include <json/value.h>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/AgentStop.h"
#include "component/ErrorText.h"
#include "component/FileRecordPipe.h"
#include "component/FolderSeler.h"
#include "component/ScanListing.h"
#include "component/UperSpeeder.h"
#include "database/DbCon.h"
#include "database/FdFileReader.h"
#include "component/TaskEvents.h"
#include "component/TaskLog.h"
#include "model/FolderData.h"
#include "system/timer_prc.h"
#include "utils/UnitConvert.h"

void FdUploader::setFolder(std::shared_ptr<FolderData> folder)
{
    m_folder = folder;
    setItem(std::move(folder));
}

bool FdUploader::databaseExists() const
{
    boost::system::error_code ec;
    return !m_folder->m_pathCfg.empty() && boost::filesystem::exists(m_folder->m_pathCfg, ec);
}

void FdUploader::removeDatabase()
{
    m_folder->delCfg();
}

// ---- scan phase

void FdUploader::scan()
{
    // A stop that came in before the run still counts.
    if (!m_stopManual->load())
        m_stoped->store(false);
    m_runStart = TaskLog::Clock::now();
    TaskLog::folderScanStarted(m_folder->m_pathLoc);
    startWorker([this] { scan_thread(); });
}

void FdUploader::scan_thread()
{
    // Every report waits until the task is released, so a page that acts on it at once is
    // not turned away as a duplicate.
    std::function<void()> report;
    try {
        if (m_nat.expired()) {
            freeSelf();  // the page has gone: nobody to scan for
            return;
        }
        Nivora::System::timer_prc gate;
        FolderSeler seler;
        seler.m_cfg = &cfg();
        seler.m_fd = m_folder;
        seler.m_stoped = m_stoped;
        uint16_t limitCode = 0;
        seler.entProcess.connect(
            [this, &gate](int32_t count, int64_t size) { scan_process(count, size, gate); });
        seler.entError.connect([&limitCode](uint16_t code) {
            if (limitCode == 0)
                limitCode = code;
        });
        // The final event's lists are written as the walk goes, the files' on a thread of their
        // own: the database need not be read back nor every file asked for its size again.
        ScanListing listing(m_cfg, m_folder->m_blockSize);
        FileRecordPipe listFiles([&listing](const std::shared_ptr<FileData>& f) { listing.addFile(*f); });
        listFiles.setRecycler(seler.recycler());
        seler.entFile2.connect([&listFiles](const std::shared_ptr<FileData>& f) { listFiles.add(f); });
        seler.entFolder.connect([&listing](const std::shared_ptr<FileData>& d) { listing.addFolder(*d); });
        seler.sel(m_folder->m_pathLoc);
        if (const std::exception_ptr failure = listFiles.finish())
            std::rethrow_exception(failure);

        if (!seler.failure().empty()) {
            removeDatabase();
            const std::string msg = seler.failure();
            report = [this, msg] {
                {
                    std::lock_guard<std::mutex> lock(m_err_mt);
                    errMsg = msg;
                }
                post_error(2);
            };
        } else if (limitCode != 0) {
            removeDatabase();
            report = [this, limitCode] { post_error(limitCode); };
        } else if (stoped()) {
            removeDatabase();
            report = [this] { post_stoped(); };
        } else if (check_cfg()) {
            // The listing can be hundreds of MiB: it is moved, never copied, on its way out.
            auto text = std::make_shared<std::string>(scan_complete_text(listing));
            TaskLog::folderScanFinished(m_folder->m_pathLoc, m_folder->m_fileCount, m_folder->m_folderCount, m_runStart);
            if (!stoped())
                report = [this, text] {
                    if (const auto nat = m_nat.lock())
                        nat->send_msg(std::move(*text));
                };
        }
    } catch (const std::exception& e) {
        // The folder's database could not be read back (locked, damaged): the page hears why.
        TaskLog::folderBroken(m_folder->m_pathLoc, e.what());
        const std::string msg = std::string("the folder's database cannot be read: ") + e.what();
        report = [this, msg] { post_error(2, msg); };
    }
    clearWork();
    freeSelf();
    if (report)
        report();
}

void FdUploader::scan_process(int32_t count, int64_t size, Nivora::System::timer_prc& gate)
{
    if (!gate.time_out(1000))
        return;
    if (!stoped()) {
        Json::Value v = TaskEvents::scanProcess(m_folder->m_id, count, UnitConvert::toUnit(size));
        send(v);
    }
    gate.update();
}

std::string FdUploader::scan_complete_text(ScanListing& listing)
{
    return listing.text(*m_folder, TaskEvents::scanComplete());
}

// ---- limits

bool FdUploader::check_cfg()
{
    // The stop flag is left as it is: a stop during the scan must still cut the listing short.
    return checkLimits();
}

bool FdUploader::checkLimits()
{
    boost::system::error_code ec;
    if (!boost::filesystem::exists(m_folder->m_pathLoc, ec)) {
        md5_error(2);
        return false;
    }
    if (m_nat.expired())
        return false;  // the page has gone: nobody to tell
    const AppConfig& cfg = this->cfg();
    if (cfg.fdSizeMax(m_folder->m_lenLoc)) {
        notice_error(8);
        return false;
    }
    if (cfg.fdChildMax(static_cast<int64_t>(m_folder->m_fileCount) + m_folder->m_folderCount)) {
        notice_error(7);
        return false;
    }
    if (anyFileMax()) {
        notice_error(9);
        return false;
    }
    return true;
}

bool FdUploader::anyFileMax()
{
    if (!databaseExists())
        return false;
    const AppConfig& cfg = this->cfg();
    // No file is larger than the whole folder: within the limit, reading every row again
    // cannot find one over it.
    if (!cfg.fileSizeMax(m_folder->m_lenLoc))
        return false;
    DbCon con;
    con.open(m_folder->m_pathCfg);
    bool over = false;
    {
        FdFileReader reader(&con);
        reader.setRoot(m_folder->m_pathLoc);
        while (const auto f = reader.next()) {
            if (cfg.fileSizeMax(f->m_lenLoc)) {
                over = true;
                break;
            }
        }
        reader.close();
    }
    con.close();
    return over;
}

// ---- events

void FdUploader::post_process()
{
    if (stoped())
        return;
    Json::Value v = TaskEvents::folderPostProcess(m_folder->m_id, TaskEvents::progressOf(*data.speeder, m_folder->getLenSvr()),
                                                  filesCmp.load(), m_folder->m_fileCount);
    send(v);
}

void FdUploader::post_stoped()
{
    Json::Value v = TaskEvents::postStoped(m_folder->m_id);
    TaskLog::folderStopped(m_folder->m_pathLoc);
    send(v);
}

void FdUploader::md5_error(uint16_t code)
{
    TaskLog::folderFailed(m_folder->m_pathLoc, code, std::string());
    Json::Value v = TaskEvents::folderMd5Error(m_folder->m_id);
    send(v);
}

void FdUploader::post_error(uint16_t code)
{
    Json::Value record;
    std::shared_ptr<FileData> failed;
    std::string msg;
    {
        std::lock_guard<std::mutex> lock(m_err_mt);
        failed = fileErr;
        msg = errMsg;
    }
    if (failed) {
        // Every file of a folder is cut with the folder's block size, whatever the record says.
        if (m_folder->m_blockSize > 0)
            failed->m_blockSize = m_folder->m_blockSize;
        record = Json::Value(Json::objectValue);
        failed->toJsonOrPath(record);
        record["blockSize"] = failed->m_blockSize;
    }
    Json::Value v = TaskEvents::postError(m_folder->m_id, code, ErrorText::orDefault(code, msg), record);
    TaskLog::folderFailed(m_folder->m_pathLoc, code, v["msg"].asString());
    send(v);
}

void FdUploader::post_error(uint16_t code, const std::string& msg)
{
    {
        std::lock_guard<std::mutex> lock(m_err_mt);
        errMsg = msg;
    }
    post_error(code);
}

void FdUploader::notice_error(uint16_t code)
{
    Json::Value v = TaskEvents::postError(m_folder->m_id, code, ErrorText::of(code));
    send(v);
}

void FdUploader::post_complete_all()
{
    TaskLog::folderUploadFinished(m_folder->m_pathLoc, m_folder->m_cmpCount.load(), m_folder->m_lenLoc, m_runStart);
    Json::Value v = TaskEvents::folderPostComplete(m_folder->m_id, m_folder->m_cmpCount.load(), m_folder->m_fileCount);
    send(v);
}

void FdUploader::md5_complete()
{
    if (const auto nat = m_nat.lock())
        nat->send_msg(md5_complete_text());
}

std::string FdUploader::md5_complete_text()
{
    // The folder's text is built row by row.
    return TaskEvents::folderMd5Complete(
        m_folder->m_id,
        m_folder->toJsonText(Json::Value(Json::objectValue), [this] { return stoped() || AgentStop::requested(); }));
}
