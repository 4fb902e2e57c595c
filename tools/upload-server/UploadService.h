// The server's behaviour, apart from the network: block uploads, the control endpoint and the
// report. handle() may run on several I/O threads at once.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BlockStore.h"
#include "ConcurrencyGauge.h"
#include "ConnectionTally.h"
#include "FaultPlan.h"
#include "Outcome.h"
#include "RequestLog.h"

struct IncomingRequest;
struct ServerOptions;

class UploadService {
public:
    // Throws std::runtime_error (store folder, report file) or std::invalid_argument (faults).
    explicit UploadService(const ServerOptions& options);
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    Outcome handle(const IncomingRequest& req);

    // Whether handle() will take this request as a block upload: known from the header alone.
    static bool isBlockRequest(std::string_view method, std::string_view target);
    // Block requests in progress; the connections report to it, from the header on.
    ConcurrencyGauge& gauge() { return m_gauge; }
    // Connections accepted and those that carried blocks; in the report, cleared with it.
    ConnectionTally& connections() { return m_connections; }

private:
    Outcome handleBlock(const IncomingRequest& req);
    Outcome handleControl(const IncomingRequest& req);
    Outcome handleReport(const IncomingRequest& req);
    Outcome status() const;
    std::optional<std::string> key() const;

    BlockStore m_store;
    FaultPlan m_faults;
    RequestLog m_log;
    ConcurrencyGauge m_gauge;
    ConnectionTally m_connections;
    bool m_quiet;
    bool m_discard;
    // How far each file is stored without a gap, from the blocks stored in order: what the
    // inOrder fault checks a block against.
    std::int64_t contiguousEnd(const std::string& id) const;
    void noteStored(const std::string& id, std::int64_t offset, std::int64_t length);
    mutable std::mutex m_endsMt;
    std::unordered_map<std::string, std::int64_t> m_ends;  // guarded by m_endsMt
    mutable std::mutex m_keyMt;
    std::optional<std::string> m_key;  // guarded by m_keyMt
};
