#include "component/BlockWriter.h"

#include <algorithm>
#include <system_error>
#include <vector>
#include <QCoreApplication>

#include "biz/AppConfig.h"
#include "component/SharedBudget.h"
#include "io/MapFile.h"
#include "model/FileData.h"
#include "utils/AgentLog.h"

BlockWriter::~BlockWriter() = default;

bool BlockWriter::postRun(Nivora::IO::MapFile& mf, int32_t blockCount, int32_t first)
{
    if (first >= blockCount)
        return true;
    if (!m_file || !m_cfg) {
        entError(0, std::string());
        return false;
    }
    // The task's snapshot: no later "init" changes it under a running file.
    const AppConfig& cfg = *m_cfg;
    // Every block of a run is cut with the record's block size (the one its progress file was
    // made with), so offsets always line up with what the server already holds.
    const int64_t blockSize = m_file->m_blockSize > 0 ? m_file->m_blockSize : cfg.getRangeSize();
    std::unique_ptr<BlockSource> source;
    try {
        source = std::make_unique<BlockSource>(mf, blockSize, m_file->m_lenLoc, cfg);
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("BlockWriter", "The block cipher cannot be set up: %1").arg(QString::fromStdString(e.what())));
        entError(0, std::string());
        return false;
    }
    std::unique_ptr<CurlHandleLease> lease;
    m_keepRun = cfg.m_keepConnection;
    if (m_keepRun) {
        lease = std::make_unique<CurlHandleLease>();
        m_runHandle = lease->get();
    } else {
        // A handle that has only ever closed its connections, taken back for the next run (the
        // next file of a folder worker) instead of a new one per run.
        lease = std::make_unique<CurlHandleLease>(CurlHandlePool::closing());
        m_runHandle = lease->get();
    }
    BlockRequest request(m_file, m_fields, m_cfg, m_stoped, m_keepRun);
    request.onSent = [this](uint64_t total, uint64_t len, uint64_t share) { emitProcess(total, len, share); };
    // The owner hears of a failed transfer at once (code 0), and of its mapped code when the post returns.
    request.onTransferFailed = [this] { emitError(0, std::string()); };
    m_window.reset();
    m_errorThread = std::thread::id();
    const int lanes = std::max(1, std::min(cfg.m_blockInFlight, kMostInFlight));
    // A run holds a block per lane and one being prepared: across every upload of the agent
    // that stays within the block memory budget, later runs waiting (two runs at a 1 GiB
    // RangeSize took 4.1 GB).
    const SharedBudget::Hold memory(SharedBudget::blockMemory(), std::max<int64_t>(m_file->m_blockSize, 0) * (lanes + 1),
                                    [this] { return stopped(); });
    if (!memory) {
        m_runHandle = nullptr;
        return false;  // stopped while it waited
    }
    bool complete = false;
    if (lanes == 1 || blockCount - first < 2) {
        complete = postInOrder(*source, request, blockCount, first, blockCount);
    } else {
        // The first block goes alone: its answer may carry "fields" that every later block sends.
        const int32_t from = first == 0 ? 1 : first;
        complete = (first > 0 || postInOrder(*source, request, blockCount, 0, 1)) && !stopped() &&
                   postWindow(*source, request, blockCount, from, lanes);
    }
    m_runHandle = nullptr;
    return complete;
}

bool BlockWriter::postInOrder(BlockSource& source, const BlockRequest& request, int32_t blockCount, int32_t first,
                              int32_t end)
{
    source.prepare(first, source.inOrder(first));
    BlockRequest::Route route;
    route.handle = m_runHandle;
    if (!m_keepRun)
        route.next = &m_nextConnection;
    bool complete = true;
    for (int32_t i = first; i < end; ++i) {
        const BlockSource::Body& now = source.inOrder(i);
        // The next block is prepared while this one travels.
        if (i + 1 < end && now.ready && !stopped())
            source.prepareAhead(i + 1);
        route.anotherFollows = i + 1 < end;
        if (!transmit(source, request, blockCount, now, route)) {
            complete = false;
            break;
        }
        m_file->m_lenSvr.fetch_add(now.g.size);
        emitComplete(static_cast<uint64_t>(now.g.size));
        // A stop that comes after the last block is stored changes nothing: the file is complete.
        if (stopped() && i + 1 < blockCount) {
            complete = false;
            break;
        }
        if (i + 1 < end && !source.awaitAhead()) {
            complete = false;  // nothing was prepared (a stop came first): nothing more to send
            break;
        }
    }
    // A failed or stopped run drops the block prepared in advance, and no connection opened for
    // a block that will not go now is kept open.
    source.dropAhead();
    m_nextConnection.drop();
    return complete;
}

bool BlockWriter::postWindow(BlockSource& source, const BlockRequest& request, int32_t blockCount, int32_t first,
                             int lanes)
{
    {
        std::lock_guard<std::mutex> lock(m_windowMt);
        m_window.next = first;
        m_window.contiguous = first;
    }
    m_window.windowed = true;
    // Every lane has a block body and a connection of its own; the first lane runs on this
    // thread with the run's handle, the others on threads that are joined before this returns.
    std::vector<std::unique_ptr<Lane>> all;
    for (int n = 0; n < lanes; ++n) {
        auto lane = std::make_unique<Lane>();
        if (n == 0) {
            lane->handle = m_runHandle;
        } else if (m_keepRun) {
            lane->lease = std::make_unique<CurlHandleLease>();
            lane->handle = lane->lease->get();
        } else {
            lane->own = std::make_unique<CurlEasy>();
            lane->handle = lane->own.get();
        }
        all.push_back(std::move(lane));
    }
    std::vector<std::thread> threads;
    for (size_t n = 1; n < all.size(); ++n) {
        try {
            threads.emplace_back([this, &source, &request, blockCount, lane = all[n].get()] {
                runLane(source, request, blockCount, *lane);
            });
        } catch (const std::system_error&) {
            break;  // fewer lanes: the blocks simply wait for the ones there are
        }
    }
    runLane(source, request, blockCount, *all[0]);
    for (auto& t : threads)
        t.join();
    m_window.windowed = false;
    std::lock_guard<std::mutex> lock(m_windowMt);
    return m_window.contiguous == blockCount;
}

void BlockWriter::runLane(BlockSource& source, const BlockRequest& request, int32_t blockCount, Lane& lane)
{
    try {
        runLaneBlocks(source, request, blockCount, lane);
    } catch (const std::exception&) {
        // Out of memory for the window's books: this lane ends as a failed block would.
        {
            std::lock_guard<std::mutex> lock(m_windowMt);
            m_window.failed = true;
        }
        emitError(0, std::string());
    }
}

void BlockWriter::runLaneBlocks(BlockSource& source, const BlockRequest& request, int32_t blockCount, Lane& lane)
{
    for (;;) {
        int32_t index = 0;
        {
            std::lock_guard<std::mutex> lock(m_windowMt);
            if (m_window.failed || stopped() || m_window.next >= blockCount)
                return;
            index = m_window.next++;
        }
        // The source reads one block at a time, whichever lane asks.
        source.prepare(index, lane.body);
        BlockRequest::Route route;
        route.handle = lane.handle;
        if (!transmit(source, request, blockCount, lane.body, route)) {
            std::lock_guard<std::mutex> lock(m_windowMt);
            m_window.failed = true;
            return;
        }
        acknowledge(index, lane.body.g.size);
    }
}

bool BlockWriter::transmit(const BlockSource& source, const BlockRequest& request, int32_t blockCount,
                           const BlockSource::Body& body, const BlockRequest::Route& route)
{
    uint16_t code = body.code;
    std::string msg;
    // The block was read while the one before it travelled; a file cut below its end since
    // then no longer holds it, and the server must not store it as if it did.
    const bool stillThere = source.stillThere(body);
    if (body.ready && !stillThere)
        code = 2;
    // In order, what the server holds once this block is stored; with blocks in flight, the
    // end of this block (what it holds once the blocks before it are stored too).
    const int64_t lenSvrAfter = m_window.windowed ? body.g.offset + body.g.size : m_file->m_lenSvr.load() + body.g.size;
    try {
        if (body.ready && stillThere && request.post(body, blockCount, lenSvrAfter, route, code, msg))
            return true;
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("BlockWriter", "Block %1 failed: %2").arg(QString::number(body.index), QString::fromStdString(e.what())));
        code = 0;
        msg.clear();
    }
    emitError(code, msg);
    return false;
}

void BlockWriter::acknowledge(int32_t index, int64_t size)
{
    // The record's length on the server only ever grows over the run of blocks stored from the
    // start, so the resume point saved from it never passes a block still in flight.
    std::vector<int64_t> joined;
    {
        std::lock_guard<std::mutex> lock(m_windowMt);
        m_window.acked[index] = size;
        for (auto it = m_window.acked.find(m_window.contiguous); it != m_window.acked.end();
             it = m_window.acked.find(m_window.contiguous)) {
            joined.push_back(it->second);
            m_file->m_lenSvr.fetch_add(it->second);
            m_window.acked.erase(it);
            ++m_window.contiguous;
        }
    }
    for (const int64_t bytes : joined)
        emitComplete(static_cast<uint64_t>(bytes));
}

void BlockWriter::emitError(uint16_t code, const std::string& msg)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    // With several blocks in flight the owner hears of the first failure only: the blocks still
    // in flight then are not its cause.
    if (m_window.windowed) {
        if (m_errorThread == std::thread::id())
            m_errorThread = std::this_thread::get_id();
        if (m_errorThread != std::this_thread::get_id())
            return;
    }
    entError(code, msg);
}

void BlockWriter::emitProcess(uint64_t total, uint64_t len, uint64_t share)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    entProcess(total, len, share);
}

void BlockWriter::emitComplete(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_signalMt);
    entComplete(bytes);
}
