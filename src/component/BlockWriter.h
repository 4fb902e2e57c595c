// Sends one block of one file to the upload server and decides from the answer whether it is stored.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>
#include <json/value.h>

#include "utils/SecByteBlockPtr.h"

namespace Nivora {
namespace IO {
class MapFile;
}
}  // namespace Nivora

class AppConfig;
class FileData;
class Uploader;
struct CompressData;

// One writer per run of one file, used by that run's upload thread only: post() is called once
// per block, in block order, and raises every signal synchronously on the calling thread
// (entProcess from inside the transfer). Only the stop flag is shared with other threads.
class BlockWriter {
public:
    BlockWriter() = default;
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // (code from the error table, server message or "")
    boost::signals2::signal<void(uint16_t, const std::string&)> entError;
    // (body bytes handed to the network, this piece, this piece's payload share)
    boost::signals2::signal<void(uint64_t, uint64_t, uint64_t)> entProcess;
    // The plain length of a stored block.
    boost::signals2::signal<void(uint64_t)> entComplete;

    std::shared_ptr<FileData> m_file;
    std::shared_ptr<Uploader> m_uper;
    // Extra header lines; the owner points it at the record's fields. Not owned, may be null.
    std::map<std::string, std::string>* m_fields = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stoped;

    // Sends block blockIndex (from 0) of blockCount, read from the open file mf. True when the
    // server stored it: the record's m_lenSvr grew by the block and entComplete was raised.
    // False after entError. Never throws.
    bool post(Nivora::IO::MapFile& mf, int32_t blockCount, int32_t blockIndex);

    // The compression step with the session's settings (bytes unchanged without a session).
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
    bool send(Nivora::IO::MapFile& mf, int32_t blockCount, int32_t blockIndex, uint16_t& code, std::string& msg);
    bool sessionConfig(AppConfig& out) const;
};
