#include "component/ResumeRule.h"

#include <cstdint>
#include <limits>

ResumePlan ResumeRule::plan(const ResumeFacts& f)
{
    ResumePlan p;
    const int64_t B = f.blockSize > 0 ? f.blockSize : 1048576;
    const int64_t len = f.lenNow > 0 ? f.lenNow : 0;
    p.count = len == 0 ? 1 : (len + B - 1) / B;
    if (p.count > std::numeric_limits<int32_t>::max()) {
        p.tooMany = true;
        return p;
    }
    if (f.lenSvr <= 0)
        return p;  // nothing stored: from the first block, with nothing dropped

    const bool stamped = f.lenStamp >= 0 && f.timeStamp >= 0;
    const bool same = stamped ? f.lenStamp == f.lenNow && f.timeStamp == f.timeNow
                              : f.unstampedCounts && f.lenRecord == f.lenNow;
    // Blocks read from another state of the file are not what the server should keep, and
    // nobody can tell what it holds past the file's end.
    if (!same || f.lenSvr > len) {
        p.startOver = true;
        return p;
    }
    if (f.lenSvr == len) {
        // Every byte is there: with a stamp that proves it, nothing needs sending; a mere claim
        // is sent again from the start.
        if (stamped && len > 0) {
            p.complete = true;
            p.first = p.count;
            p.lenSvr = len;
        } else {
            p.startOver = true;
        }
        return p;
    }
    // The server holds whole blocks: a point inside a block resumes at that block's start.
    p.first = f.lenSvr / B;
    p.lenSvr = p.first * B;
    return p;
}
