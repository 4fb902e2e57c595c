#include "component/ChildUploader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <unistd.h>

#include "component/BlockWriter.h"
#include "component/ResumeRule.h"
#include "component/TaskLog.h"
#include "component/TaskThreads.h"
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
    if (const auto threads = m_threads.lock()) {
        // A thread of the task's set; the job lets go of the worker before it takes the next.
        if (threads->run([worker = self]() mutable { post_thread(std::move(worker)); }))
            return;
    }
    std::thread([worker = std::move(self)]() mutable {
        WorkerThreads::Guard running;
        post_thread(std::move(worker));
    }).detach();
}

void ChildUploader::postHere()
{
    post_thread(std::static_pointer_cast<ChildUploader>(shared_from_this()));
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
    m_file->mergeFields(m_folder->fieldsCopy());

    const auto makeWriter = [this] {
        auto writer = std::make_unique<BlockWriter>();
        writer->m_file = m_file;
        writer->m_cfg = m_cfg;
        writer->m_fields = &m_file->m_fields;
        writer->m_stoped = m_stoped;
        writer->entError.connect([this](uint16_t code, const std::string& msg) { post_error(code, msg); });
        writer->entProcess.connect(
            [this](uint64_t total, uint64_t len, uint64_t share) { entProcess(total, len, share); });
        writer->entComplete.connect([this](uint64_t bytes) { entBlockComplete(bytes); });
        return writer;
    };
    const auto onPlan = [this](const ResumePlan& plan, int64_t before) {
        if (plan.startOver && before > 0)
            TaskLog::startsOver(m_file->m_pathLoc);
        // The folder's total counted what was saved; it follows the point the upload resumes at.
        m_folder->m_lenSvr += m_file->getLenSvr() - before;
    };
    uint16_t refused = 0;
    // A child's saved point counts only with the stamp of the state its blocks were read from.
    switch (sendFile(false, 6, refused, makeWriter, onPlan)) {
    case SendEnd::Complete:
        entComplete();
        break;
    case SendEnd::Refused:
        m_stoped->store(true);
        post_error(refused, std::string());
        break;
    case SendEnd::KeptChanging:
        post_error(6, keptChangingText());
        break;
    case SendEnd::Short:
        break;
    }
}

void ChildUploader::post_error(uint16_t code, const std::string& msg)
{
    m_stoped->store(true);
    if (!m_stopManual->load()) {
        TaskLog::folderFileFailed(m_file ? m_file->m_pathLoc : std::string(), code, msg);
        entError(code, msg);
    }
}
