// Turns one open file into the bodies of its blocks, ready to travel: cut with one block size,
// read, encrypted, compressed and digested as the settings say. No server is involved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "component/HelperThread.h"
#include "utils/BlockCipher.h"
#include "utils/ByteBuffer.h"
#include "utils/DeflateStream.h"

namespace Nivora {
namespace IO {
class MapFile;
}
}  // namespace Nivora

class AppConfig;

// One source per run of one file. prepare() may be called from several threads (the lanes of a
// run with blocks in flight): one block is read at a time, since the file's position, the
// cipher and the compressor are the run's. The in-order calls (inOrder, prepareAhead,
// awaitAhead, dropAhead) belong to one thread; the block asked for ahead is prepared on a
// helper thread, which is joined before the source goes.
class BlockSource {
public:
    // Where block index lies when every block of the file is cut with blockSize.
    struct Geometry {
        int64_t offset = 0;     // blockIndex × blockSize
        int64_t offsetCry = 0;  // blockIndex × the padded block size
        int64_t size = 0;       // bytes this block must hold: min(blockSize, lenLoc − offset), 0 past the end
        int64_t lenLocSec = 0;  // the whole file's length once every block is padded
    };
    static Geometry geometry(int64_t blockSize, int64_t lenLoc, int32_t blockIndex);

    // One block as it travels, or why it cannot.
    struct Body {
        int32_t index = -1;
        bool ready = false;  // false: code tells why the block cannot be sent
        uint16_t code = 0;
        Geometry g;
        const uint8_t* bytes = nullptr;  // what travels: into block or packed
        size_t len = 0;
        int64_t blockSizeCry = 0;  // the cipher text's length, when encrypted
        int64_t blockSizeCpr = 0;  // the length after compression, when compression is on
        std::string blockMd5;      // of the bytes that travel, when block digests are on
        ByteBuffer block{true};    // the file's bytes, then their cipher text: wiped when it goes
        ByteBuffer packed;         // the compressed block, when compression is on
    };

    // mf: the open file, which outlives the source; blockSize: the one size every block is cut
    // with; lenLoc: the file's length the blocks are counted from; cfg: encryption, compression
    // and block digests (read here once). Throws std::runtime_error when the cipher cannot be
    // set up.
    BlockSource(Nivora::IO::MapFile& mf, int64_t blockSize, int64_t lenLoc, const AppConfig& cfg);
    ~BlockSource();
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    int64_t blockSize() const { return m_blockSize; }

    // Fills body with block index; never throws (a failure leaves body not ready, code 2 when
    // the file does not hold the block whole, 0 otherwise).
    void prepare(int32_t index, Body& body);
    // The file still holds the block's bytes: a file cut below its end since the block was
    // read no longer does, and the server must not store it as if it did.
    bool stillThere(const Body& body) const;

    // In order, two blocks are in hand at most: this one's body, reused every second block.
    Body& inOrder(int32_t index) { return m_inOrder[index % 2]; }
    // Starts preparing block index into its in-order body while the caller sends the one before
    // it: on the helper thread, or, without a thread to be had, in awaitAhead.
    void prepareAhead(int32_t index);
    // The block asked for ahead is ready in its body; false when none was asked for.
    bool awaitAhead();
    // Forgets the block asked for ahead, waiting for the helper when it has it.
    void dropAhead();

private:
    void prepareWhole(int32_t index, Body& body);
    // The block's bytes into body.block, encrypted there when the settings say so; largest: the
    // run's largest block, which the buffer is sized for once.
    bool readWhole(size_t plainLen, size_t largest, Body& body);
    // The block's bytes read, encrypted and compressed into body.packed a piece at a time.
    bool readPacked(size_t plainLen, Body& body);

    Nivora::IO::MapFile& m_mf;
    const int64_t m_blockSize;
    const int64_t m_lenLoc;
    bool m_encrypt = false;
    bool m_compressOpen = false;  // "blockSizeCpr" is sent, whatever the type
    bool m_gzip = false;          // only gzip and zip (zlib) compress; other types send the bytes as they are
    bool m_zlib = false;
    bool m_blockMd5 = false;

    std::mutex m_prepareMt;  // one block is read, encrypted and compressed at a time
    // With compression on, only the compressed bytes are held whole: the file's bytes (and their
    // cipher text) pass through here a piece at a time, and blocks are prepared one at a time, so
    // one small buffer serves every body.
    static constexpr size_t kPackPiece = 64 * 1024;
    // An uncompressed block is read and encrypted this much at a time (a multiple of 16).
    static constexpr size_t kCipherPiece = 256 * 1024;
    ByteBuffer m_staging{true};
    std::unique_ptr<BlockCipher> m_cipher;
    std::unique_ptr<DeflateStream> m_deflate;  // made on the first compressed block

    Body m_inOrder[2];
    enum class Ahead { None, OnHelper, Deferred };
    Ahead m_ahead = Ahead::None;
    int32_t m_aheadIndex = -1;
    // Prepares the block asked for ahead; declared last, so it is joined before the bodies go.
    HelperThread m_helper;
};
