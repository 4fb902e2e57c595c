// Sends the blocks of one file to the upload server, in order or with several in flight, and
// keeps the record's server length at what the server holds without a gap.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "component/BlockRequest.h"
#include "component/BlockSource.h"
#include "network/http/CurlEasy.h"
#include "network/http/CurlHandlePool.h"
#include "network/http/NextConnection.h"
#include "utils/ListenerList.h"

namespace Nivora {
namespace IO {
class MapFile;
}
}  // namespace Nivora

class AppConfig;
class FileData;

// One writer per run of one file, used by that run's upload thread: postRun() raises every
// signal synchronously on the calling thread (entProcess from inside the transfer). The blocks'
// bodies come from a BlockSource (which prepares the next one while a block is on the wire) and
// travel as BlockRequests. Only the stop flag is shared with other threads.
class BlockWriter {
public:
    BlockWriter() = default;
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // (code from the error table, server message or "")
    ListenerList<uint16_t, const std::string&> entError;
    // (body bytes handed to the network, this piece, this piece's payload share)
    ListenerList<uint64_t, uint64_t, uint64_t> entProcess;
    // The plain length of a stored block.
    ListenerList<uint64_t> entComplete;

    std::shared_ptr<FileData> m_file;
    // The settings of the run: the task's snapshot, read as it is for every block. Without it
    // no block is sent.
    std::shared_ptr<const AppConfig> m_cfg;
    // Extra header lines; the owner points it at the record's fields. Not owned, may be null.
    std::map<std::string, std::string>* m_fields = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stoped;

    // Sends blocks first..blockCount-1 (from 0) of the open file mf, in order, one request at a
    // time, or with "BlockInFlight" N above 1 up to N requests at once, each on a connection of
    // its own (the first block of a file always alone, since its answer may carry fields for the
    // rest). True when every one of them is stored (at once when first >= blockCount). The
    // record's m_lenSvr grows, and entComplete is raised, only over the run of blocks stored from
    // `first` on, so a saved resume point never passes a block still in flight or refused. False
    // after entError for the (first) failed block, or when the stop flag is up after a block that
    // is not the last; blocks prepared in advance are then dropped unsent. Never throws. With
    // blocks in flight the signals come from the lanes' threads, one at a time.
    bool postRun(Nivora::IO::MapFile& mf, int32_t blockCount, int32_t first);

private:
    // One block after another, blocks first..end-1, the next prepared while one travels.
    bool postInOrder(BlockSource& source, const BlockRequest& request, int32_t blockCount, int32_t first,
                     int32_t end);
    // Blocks first..blockCount-1, up to `lanes` at once.
    bool postWindow(BlockSource& source, const BlockRequest& request, int32_t blockCount, int32_t first, int lanes);
    struct Lane {
        BlockSource::Body body;
        std::unique_ptr<CurlEasy> own;
        std::unique_ptr<CurlHandleLease> lease;
        CurlEasy* handle = nullptr;
    };
    // Takes the next unsent block, prepares and sends it, until none is left or one fails.
    void runLane(BlockSource& source, const BlockRequest& request, int32_t blockCount, Lane& lane);
    void runLaneBlocks(BlockSource& source, const BlockRequest& request, int32_t blockCount, Lane& lane);
    // Sends a prepared body by route; raises entError and returns false when it is not stored.
    // The caller counts a stored block.
    bool transmit(const BlockSource& source, const BlockRequest& request, int32_t blockCount,
                  const BlockSource::Body& body, const BlockRequest::Route& route);
    // A stored block of the window: the record's length grows over the blocks now joined to the
    // run stored from the start.
    void acknowledge(int32_t index, int64_t size);
    // The signals, raised one at a time whichever lane raises them.
    void emitError(uint16_t code, const std::string& msg);
    void emitProcess(uint64_t total, uint64_t len, uint64_t share);
    void emitComplete(uint64_t bytes);
    bool stopped() const { return m_stoped && m_stoped->load(); }

    static constexpr int kMostInFlight = 8;
    // The blocks in flight of a run with several lanes.
    struct Window {
        int32_t next = 0;        // the next block a lane takes
        int32_t contiguous = 0;  // every block before it is stored
        bool failed = false;
        std::map<int32_t, int64_t> acked;  // stored blocks past `contiguous`, with their sizes
        std::atomic<bool> windowed{false};  // lanes are running (read by the signals without the lock)
        void reset()
        {
            next = contiguous = 0;
            failed = false;
            acked.clear();
            windowed = false;
        }
    };
    std::mutex m_windowMt;  // guards m_window but `windowed`
    std::mutex m_signalMt;  // one signal at a time
    Window m_window;
    std::thread::id m_errorThread;  // the lane whose failure the owner hears of (guarded by m_signalMt)
    // Every block of the run travels on one handle lent by one of the agent's pools for the
    // run: with kept connections, one whose open connection the blocks of this run and of later
    // runs (the next files of a folder) go on; otherwise one that only closes its connections.
    CurlEasy* m_runHandle = nullptr;
    bool m_keepRun = false;  // the run's blocks go on kept connections
    // Blocks sent one after another, each on a connection of its own, open the next block's
    // connection while they travel (never shared between lanes).
    NextConnection m_nextConnection;
};
