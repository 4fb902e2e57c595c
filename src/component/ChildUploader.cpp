#include "component/ChildUploader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <unistd.h>

#include "component/BlockWriter.h"
#include "component/TaskLog.h"
#include "component/WorkerThreads.h"
#include "io/MapFile.h"
#include "model/FolderData.h"
#include "threading/event_item.h"
#include "utils/AgentLog.h"

void ChildUploader::shareFlags(StopFlag stoped, StopFlag stopManual)
{
    m_stoped = std::move(stoped);
    m_stopManual = std::move(stopManual);
}

void ChildUploader::post()
{
    auto self = std::static_pointer_cast<ChildUploader>(shared_from_this());
    std::thread([worker = std::move(self)]() mutable {
        WorkerThreads::Guard running;
        post_thread(std::move(worker));
    }).detach();
}

void ChildUploader::post_thread(std::shared_ptr<ChildUploader> worker)
{
    try {
        worker->upload();
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("Uploader", "Uploading %1 failed: %2")
                               .arg(QString::fromStdString(worker->m_file->m_pathLoc), QString::fromStdString(e.what())));
        worker->post_error(0, std::string());
    }
    worker->entEnd();
    // The hand-out waits on this slot: it is signalled on every way out.
    if (worker->m_event)
        worker->m_event->set();
}

void ChildUploader::upload()
{
    // One block size for the whole folder: the one it was scanned with.
    const int64_t B = m_folder->m_blockSize > 0 ? m_folder->m_blockSize : 1048576;
    m_file->m_blockSize = static_cast<int32_t>(B);

    if (::access(m_file->m_pathLoc.c_str(), R_OK) != 0) {
        m_stoped->store(true);
        post_error(6, std::string());
        return;
    }
    Nivora::IO::MapFile mf;
    bool opened = false;
    try {
        opened = mf.Open(m_file->m_pathLoc);
    } catch (const std::exception&) {
        opened = false;  // no longer a file
    }
    if (!opened) {
        m_stoped->store(true);
        post_error(6, std::string());
        return;
    }

    // A file whose size changed since the scan starts over with its present length: blocks
    // saved for the old one are not what the server should keep.
    const int64_t saved = m_file->getLenSvr();
    int64_t first = 0;
    if (m_file->stampFile() && m_file->m_lenStamp != m_file->m_lenLoc)
        m_file->m_lenLoc = m_file->m_lenStamp;
    else if (saved > 0 && saved < m_file->m_lenLoc)
        first = saved / B;
    const int64_t lenLoc = m_file->m_lenLoc;
    const int64_t count = lenLoc == 0 ? 1 : static_cast<int64_t>(std::ceil(static_cast<double>(lenLoc) / B));
    if (count > INT32_MAX) {
        m_stoped->store(true);
        post_error(4, std::string());
        return;
    }
    // The server holds whole blocks: a saved length inside a block resumes at that block.
    first = std::min(first, count);
    m_file->m_lenSvr = std::min(first * B, lenLoc);
    // The folder's total counted what was saved; it follows the point the upload resumes at.
    m_folder->m_lenSvr += m_file->getLenSvr() - saved;
    m_file->m_blockCount = static_cast<int32_t>(count);

    m_file->mergeFields(m_folder->fieldsCopy());

    BlockWriter writer;
    writer.m_file = m_file;
    writer.m_uper = shared_from_this();
    writer.m_fields = &m_file->m_fields;
    writer.m_stoped = m_stoped;
    writer.entError.connect([this](uint16_t code, const std::string& msg) { post_error(code, msg); });
    writer.entProcess.connect([this](uint64_t total, uint64_t len, uint64_t share) { entProcess(total, len, share); });
    writer.entComplete.connect([this](uint64_t bytes) { entBlockComplete(bytes); });

    const bool ok = writer.postRun(mf, static_cast<int32_t>(count), static_cast<int32_t>(first));
    mf.Close();
    if (ok)
        entComplete();
}

void ChildUploader::post_error(uint16_t code, const std::string& msg)
{
    m_stoped->store(true);
    if (!m_stopManual->load()) {
        TaskLog::folderFileFailed(m_file ? m_file->m_pathLoc : std::string(), code, msg);
        entError(code, msg);
    }
}
