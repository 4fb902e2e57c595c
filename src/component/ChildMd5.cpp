#include "component/ChildMd5.h"

#include <cstdio>
#include <QCoreApplication>
#include <thread>
#include <unistd.h>

#include <json/value.h>

#include "UploaderNat.h"
#include "biz/AppConfig.h"
#include "component/TaskEvents.h"
#include "component/WorkerThreads.h"
#include "md5/CryptoCalculator.h"
#include "model/FolderData.h"
#include "threading/event_item.h"
#include "utils/AgentLog.h"

ChildMd5::ChildMd5() = default;

ChildMd5::~ChildMd5() = default;

void ChildMd5::scan()
{
    std::thread([worker = to_ptr()]() mutable {
        WorkerThreads::Guard running;
        scan_thread(std::move(worker));
    }).detach();
}

void ChildMd5::scan_thread(std::shared_ptr<ChildMd5> worker)
{
    try {
        worker->run();
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("Uploader", "Hashing %1 failed: %2").arg(QString::fromStdString(worker->m_file->m_pathLoc), QString::fromStdString(e.what())));
    }
    // The slot is the hash phase's only news of this worker: it is signalled on every way out.
    if (worker->m_ent)
        worker->m_ent->set();
}

void ChildMd5::run()
{
    // A file that cannot be read stops the whole task. For a file with bytes the hash's own
    // open answers first, so the access test is made only when that fails.
    const auto unreadable = [this] {
        if (::access(m_file->m_pathLoc.c_str(), R_OK) == 0)
            return false;
        m_stoped->store(true);
        entError();
        md5_error();
        return true;
    };
    m_lenHashed = -1;
    if (m_file->m_lenLoc <= 0) {
        unreadable();
        return;  // nothing to hash, nothing to report
    }

    const std::string type = m_cfg ? m_cfg->getCrypto() : std::string();
    CryptoCalculator& calc = calculator();
    calc.setStoped(m_stoped);
    const bool done = calc.calc(m_file->m_pathLoc, type);
    if (calc.result() == CryptoCalculator::Result::Complete)
        m_lenHashed = calc.size();
    if (done)
        return;
    if (unreadable())
        return;
    if (!stoped())
        md5_error();
}

CryptoCalculator& ChildMd5::calculator()
{
    if (!m_calc) {
        m_calc = std::make_unique<CryptoCalculator>();
        m_calc->entComplete.connect([this](const std::string& hash) {
            md5_complete(hash);
            entComplete(hash);
        });
        m_calc->entProcess.connect([this](int percent, int chunk, int64_t done) { md5_process(percent, chunk, done); });
    }
    return *m_calc;
}

void ChildMd5::md5_process(int filePercent, int chunk, int64_t done)
{
    const int64_t total = m_lenTotal->fetch_add(chunk) + chunk;
    if (stoped())
        return;
    const int64_t whole = m_folder->m_lenLoc;
    const float percent = whole > 0 ? static_cast<float>(total) / static_cast<float>(whole) * 100.0f : 100.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(percent));
    // One event per hashed chunk, so one per small file: written straight to its text.
    std::string event = TaskEvents::md5ProcessText(m_folder->m_id, text);
    if (m_holdProgress > 0 && filePercent == 100 && done == chunk) {
        const auto now = std::chrono::steady_clock::now();
        if (m_held.empty())
            m_heldSince = now;
        m_held.push_back(std::move(event));
        if (m_held.size() >= m_holdProgress || now - m_heldSince >= kHeldAge)
            sendHeld();
        return;
    }
    // A larger file's progress goes at once, after what was held, so the order stays.
    sendHeld();
    if (const auto nat = m_nat.lock())
        nat->send_msg(std::move(event));
}

void ChildMd5::sendHeld()
{
    if (m_held.empty())
        return;
    if (const auto nat = m_nat.lock())
        nat->send_msgs(m_held);
    m_held.clear();
}

void ChildMd5::md5_complete(const std::string&)
{
    // The page hears of the folder's hashes once, in the folder's "md5_complete".
}

void ChildMd5::md5_error()
{
    sendHeld();  // the progress made before the failure comes first
    const auto nat = m_nat.lock();
    if (!nat)
        return;  // the page has gone: nobody to tell
    Json::Value record(Json::objectValue);
    m_file->toJsonOrPath(record);
    Json::Value v = TaskEvents::postError(m_folder->m_id, 6, "cannot read " + m_file->m_pathLoc, record);
    nat->sendJson(v);
}
