// Faults the server injects on purpose, for tests of the sending side: each rule applies to the
// next `count` matching block requests and is then forgotten. Thread-safe.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

struct FaultRule {
    enum class Mode {
        Status,       // answer with `status` (500 unless given) and an empty JSON object
        NotJson,      // answer 200 with `body`, a text that is no JSON object
        WrongOffset,  // answer 200 with an offset other than the block's and `msg`
        Drop,         // read the request, close the connection, answer nothing
        Reset,        // read the request, abort the connection (the peer sees a reset)
        Stall,        // read the request and never answer
        Fields,       // store the block and answer with a "fields" object as well
        Delay,        // store the block as usual but send the answer only after `ms`
        Close,        // store and answer as usual, then close the connection (no keep-alive)
        InOrder       // refuse a block that would leave a gap before it in its file
    };
    Mode mode = Mode::Status;
    int status = 500;
    int count = 1;        // <= 0: every matching request until the plan is cleared
    int blockIndex = -1;  // counted from 0; -1 matches every block
    std::string id;       // empty matches every file
    std::string body = "this is not json";
    std::string msg = "offset does not match (injected fault)";
    std::string fieldsJson;  // compact JSON object for Mode::Fields; empty: {"svrFileId": <id>}
    int ms = 100;            // Mode::Delay: how long the answer is held back

    static const char* nameOf(Mode mode);
    // From the control endpoint's JSON; throws std::invalid_argument on bad input.
    static FaultRule fromJson(const Json::Value& v);
    // From the command line: mode[:count[:blockIndex]], for delay also [:ms]; an empty
    // blockIndex matches every block.
    static FaultRule fromText(const std::string& text);
    void toJson(Json::Value& out) const;
};

class FaultPlan {
public:
    void add(FaultRule rule);
    void clear();
    // The first rule that matches this request, counted down (and removed when used up).
    std::optional<FaultRule> take(int blockIndex, const std::string& id);
    void toJson(Json::Value& out) const;  // an array of the pending rules

private:
    mutable std::mutex m_mt;
    std::vector<FaultRule> m_rules;
};
