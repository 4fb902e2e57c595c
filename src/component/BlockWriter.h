// Sends one block of one file to the upload server and decides from the answer whether it is stored.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>
#include <json/value.h>

#include "component/HelperThread.h"
#include "network/http/CurlEasy.h"
#include "network/http/CurlHandlePool.h"
#include "network/http/NextConnection.h"
#include "utils/BlockCipher.h"
#include "utils/ByteBuffer.h"
#include "utils/DeflateStream.h"
#include "utils/SecByteBlockPtr.h"

namespace Nivora {
namespace IO {
class MapFile;
}
}  // namespace Nivora

class AppConfig;
class FileData;
struct CompressData;

// One writer per run of one file, used by that run's upload thread: postRun() raises every
// signal synchronously on the calling thread (entProcess from inside the transfer). While a
// block is on the wire the next one is read, encrypted, compressed and digested on a helper
// thread; the helper touches only the file, the cipher and its own block slot, and is always
// waited for before postRun returns. Only the stop flag is shared with other threads.
class BlockWriter {
public:
    BlockWriter() = default;
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // (code from the error table, server message or "")
    boost::signals2::signal<void(uint16_t, const std::string&)> entError;
    // (body bytes handed to the network, this piece, this piece's payload share)
    boost::signals2::signal<void(uint64_t, uint64_t, uint64_t)> entProcess;
    // The plain length of a stored block.
    boost::signals2::signal<void(uint64_t)> entComplete;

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

    // The compression step with the run's settings (bytes unchanged without them).
    SecByteBlockPtr compress(const SecByteBlockPtr& data) const;
    SecByteBlockPtr compress(const CryptoPP::SecByteBlock& data) const;
    SecByteBlockPtr compress(const uint8_t* data, size_t len) const;

    // The pieces of post() that need no server.

    // Where block index lies when every block of the run is cut with blockSize.
    struct Geometry {
        int64_t offset = 0;     // blockIndex × blockSize
        int64_t offsetCry = 0;  // blockIndex × the padded block size
        int64_t size = 0;       // bytes this block must hold: min(blockSize, lenLoc − offset), 0 past the end
        int64_t lenLocSec = 0;  // the whole file's length once every block is padded
    };
    static Geometry geometry(int64_t blockSize, int64_t lenLoc, int32_t blockIndex);

    // gzip, zip (zlib) or unchanged, as the settings say; "unchanged" returns the same block.
    static SecByteBlockPtr compress(const CompressData& cpr, const SecByteBlockPtr& data);
    static SecByteBlockPtr compress(const CompressData& cpr, const uint8_t* data, size_t len);

    // A field that may travel as a header line of its own.
    static bool headerSafe(const std::string& name, const std::string& value);
    // The block's error code for a libcurl result code.
    static uint16_t curlToCode(int curlCode);

    // How the server's answer is judged.
    struct Verdict {
        bool stored = false;
        uint16_t code = 0;
        std::string msg;
        Json::Value fields;  // the first block's "fields" object, null when absent
    };
    // curlCode: the mapped code of a failed transfer, or negative when the transfer completed.
    static Verdict judge(int curlCode, uint64_t status, const std::string& body, int64_t blockOffset,
                         bool firstBlock);

private:
    // One block on its way: read, then encrypted in place, compressed and digested.
    struct Slot {
        ByteBuffer block{true};  // the file's bytes, then their cipher text: wiped when the run ends
        ByteBuffer packed;       // the compressed block, when compression is on
        int32_t index = -1;
        bool ready = false;  // false: code tells why the block cannot be sent
        uint16_t code = 0;
        Geometry g;
        const uint8_t* bytes = nullptr;  // what travels: into block or packed
        size_t len = 0;
        int64_t blockSizeCry = 0, blockSizeCpr = 0;
        std::string blockMd5;
    };

    // Fills slot with block index; never throws (a failure leaves the slot not ready).
    void prepare(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t index, Slot& slot);
    void prepareOrFail(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t index, Slot& slot);
    // The block's bytes into slot.block, encrypted there when the session says so; largest: the
    // run's largest block, which the buffer is sized for once.
    bool readWhole(Nivora::IO::MapFile& mf, const AppConfig& cfg, size_t plainLen, size_t largest, Slot& slot);
    // The block's bytes read, encrypted and compressed into slot.packed a piece at a time.
    bool readPacked(Nivora::IO::MapFile& mf, const AppConfig& cfg, size_t plainLen, bool gzip, Slot& slot);
    // Sends a prepared slot on handle; raises entError and returns false when it is not stored.
    // The caller counts a stored block.
    bool transmit(const Nivora::IO::MapFile& mf, int32_t blockCount, const Slot& slot, CurlEasy* handle);
    bool send(int32_t blockCount, const Slot& slot, CurlEasy* handle, uint16_t& code, std::string& msg);
    bool makeForm();

    // One block after another, blocks first..end-1, the next prepared while one travels.
    bool postInOrder(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, int32_t first, int32_t end);
    // Blocks first..blockCount-1, up to `lanes` at once.
    bool postWindow(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, int32_t first, int lanes);
    struct Lane {
        Slot slot;
        std::unique_ptr<CurlEasy> own;
        std::unique_ptr<CurlHandleLease> lease;
        CurlEasy* handle = nullptr;
    };
    // Takes the next unsent block, reads and sends it, until none is left or one fails.
    void runLane(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, Lane& lane);
    void runLaneBlocks(Nivora::IO::MapFile& mf, const AppConfig& cfg, int32_t blockCount, Lane& lane);
    // A stored block of the window: the record's length grows over the blocks now joined to the
    // run stored from the start.
    void acknowledge(int32_t index, int64_t size);
    // The signals, raised one at a time whichever lane raises them.
    void emitError(uint16_t code, const std::string& msg);
    void emitProcess(uint64_t total, uint64_t len, uint64_t share);
    void emitComplete(uint64_t bytes);
    bool stopped() const { return m_stoped && m_stoped->load(); }

    // Reused by every block of an in-order run: two blocks at most are in hand at once.
    Slot m_slots[2];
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
    std::mutex m_windowMt;   // guards m_window but `windowed`
    std::mutex m_prepareMt;  // one lane at a time reads the file, encrypts and compresses
    std::mutex m_signalMt;   // one signal at a time
    Window m_window;
    std::thread::id m_errorThread;  // the lane whose failure the owner hears of (guarded by m_signalMt)
    // With compression on, only the compressed bytes travel: the file's bytes (and their cipher
    // text) pass through here a piece at a time, and blocks are prepared one at a time, so one
    // small buffer serves both slots.
    static constexpr size_t kPackPiece = 64 * 1024;
    // An uncompressed block is read and encrypted this much at a time (a multiple of 16).
    static constexpr size_t kCipherPiece = 256 * 1024;
    ByteBuffer m_staging{true};
    std::unique_ptr<BlockCipher> m_cipher;  // keyed on the first encrypted block
    std::unique_ptr<DeflateStream> m_deflate;  // made on the first compressed block
    // Every block of the run travels on one handle lent by one of the agent's pools for the
    // run: with kept connections, one whose open connection the blocks of this run and of later
    // runs (the next files of a folder) go on; otherwise one that only closes its connections.
    CurlEasy* m_runHandle = nullptr;
    bool m_keepRun = false;  // the run's blocks go on kept connections
    // Blocks sent one after another, each on a connection of its own, open the next block's
    // connection while they travel; null outside such a series.
    NextConnection m_nextConnection;
    NextConnection* m_next = nullptr;
    bool m_anotherFollows = false;  // the block being sent is followed by one of the series
    std::string m_formHead, m_formTail;
    // Prepares each next block; declared last, so it is joined before the slots go.
    HelperThread m_helper;
};
