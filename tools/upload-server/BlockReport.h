// The report entry of one block request: what arrived, what the checks said, what was stored
// and answered, as JSON text in jsoncpp's compact form with its members in jsoncpp's order.
// Written straight as text: with small blocks, building and writing a tree of values was a
// third of the server's work per request.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class BlockDecoder;
class BlockRequest;
struct IncomingRequest;
struct Outcome;

class BlockReport {
public:
    // Both must outlive this object.
    BlockReport(const IncomingRequest& req, const BlockRequest& block) : m_req(req), m_block(block) {}
    BlockReport(const BlockReport&) = delete;
    BlockReport& operator=(const BlockReport&) = delete;

    void setFault(std::string_view name) { m_fault = name; }
    // Only for a request that parsed as a block; it must outlive this object.
    void setDecoded(const BlockDecoder& decoder) { m_decoder = &decoder; }
    void setResult(std::string_view msg, bool stored, std::optional<std::int64_t> truncatedTo);
    // The answer (or what was done instead); delayMs only for a delayed answer. The outcome
    // must outlive this object.
    void setAnswer(const char* action, const Outcome& out, std::optional<int> delayMs);

    // The entry's text before and after its "seq" member, which the log numbers under its lock:
    // before ends with a comma, after closes the object.
    void write(std::string& beforeSeq, std::string& afterSeq) const;

private:
    const IncomingRequest& m_req;
    const BlockRequest& m_block;
    std::optional<std::string_view> m_fault;
    const BlockDecoder* m_decoder = nullptr;
    std::string_view m_msg;
    bool m_stored = false;
    std::optional<std::int64_t> m_truncatedTo;
    const char* m_action = "answer";
    const Outcome* m_out = nullptr;
    std::optional<int> m_delayMs;
};
