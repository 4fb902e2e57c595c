// Whole-file digest with progress every chunk, completion once, and cancellation.
#pragma once
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "md5/DataCrypto.h"

// Serves calc() runs one after another on the caller's thread; the signals run synchronously on
// that thread.
// Only the stop flag is shared with other threads.
class CryptoCalculator {
public:
    // How the last calc() ended.
    enum class Result {
        None,        // calc() has not run
        Complete,    // every byte hashed, entComplete raised
        Stopped,     // the stop flag ended the run; no completion
        Empty,       // the file has no bytes; nothing raised
        Missing,     // the file is gone or cannot be sized or opened; nothing raised
        ReadFailed,  // fewer bytes could be read than the file had (shortened, unreadable); no completion
    };

    CryptoCalculator() = default;
    virtual ~CryptoCalculator() = default;
    CryptoCalculator(const CryptoCalculator&) = delete;
    CryptoCalculator& operator=(const CryptoCalculator&) = delete;

    // (percent of the file hashed, bytes in this step, bytes hashed so far)
    boost::signals2::signal<void(int, int, int64_t)> entProcess;
    // The digest text, once, after the last progress report.
    boost::signals2::signal<void(const std::string&)> entComplete;

    void setStoped(std::shared_ptr<std::atomic<bool>> stoped);

    // Hashes pathLoc with the algorithm named tp (see DataCrypto::create). True when the digest
    // was completed or the run was stopped; false for Empty, Missing and ReadFailed, which
    // result() tells apart. Never throws for a file that vanished or cannot be read.
    virtual bool calc(const std::string& pathLoc, const std::string& tp);
    Result result() const { return m_result; }
    // The file's size as the last calc() found it when it opened the file; -1 when it could
    // not be sized.
    int64_t size() const { return m_size; }

private:
    bool stoped() const { return m_stoped && m_stoped->load(); }
    // A file of at most one window, open on fd (closed here), hashed from one read.
    bool calcSmall(int fd, uint64_t total, const std::string& tp);
    // A larger file, or one that could not be opened or sized: windows read ahead on a helper.
    bool calcWindows(const std::string& pathLoc, const std::string& tp);
    // The digest's text to entComplete, unless a stop came first.
    bool finish(DataCrypto& digest);

    std::shared_ptr<std::atomic<bool>> m_stoped;
    uint64_t m_chunkSize = 1048576;
    uint64_t m_blockSize = 10485760;
    Result m_result = Result::None;
    int64_t m_size = -1;
    std::vector<uint8_t> m_small;  // the one-window read, reused by the next calc()
    // The digest of the last calc() of a small file, and the name it was made for: the next
    // such calc() with the same name starts it over rather than setting one up.
    std::unique_ptr<DataCrypto> m_digest;
    std::string m_digestType;
};
