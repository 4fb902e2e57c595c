// The one rule that decides where an upload of a file resumes: single files and folder children
// alike. It sits beside the block source, whose geometry it shares: blocks counted from 0, each
// blockSize long but the last.
#pragma once
#include <cstdint>

// What is known of the file and of what the server holds of it.
struct ResumeFacts {
    int64_t lenNow = 0;     // the file's size now
    int64_t timeNow = 0;    // its modification time now (ns)
    int64_t lenStamp = -1;  // size when the stored blocks were read; -1 unknown
    int64_t timeStamp = -1; // modification time (ns) then; -1 unknown
    int64_t lenRecord = 0;  // the length the record was made with (the page's, the scan's)
    int64_t lenSvr = 0;     // bytes the server holds, as saved or claimed
    int64_t blockSize = 0;
    // A resume point without a stamp is believed: the page's own "lenSvr" of a single file
    // (as long as the file still has the record's length). A folder child's saved point is
    // believed only with a stamp that matches.
    bool unstampedCounts = false;
};

struct ResumePlan {
    int64_t first = 0;     // the first block to send (from 0)
    int64_t count = 0;     // blocks of the whole file (an empty file is one empty block)
    int64_t lenSvr = 0;    // what the server holds that this run builds on: first × blockSize
    bool startOver = false; // a saved point was dropped: the file changed, or it cannot be trusted
    bool complete = false;  // every block is stored for this very state of the file: send nothing
    bool tooMany = false;   // more blocks than the protocol can number
};

class ResumeRule {
public:
    static ResumePlan plan(const ResumeFacts& facts);
};
