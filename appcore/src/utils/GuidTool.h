// Random version-4 identifiers in text form.
#pragma once
#include <string>

class GuidTool {
public:
    // 36 characters with dashes, or the 32 lowercase hex digits alone when igoSeparator is true.
    // Throws std::runtime_error naming "getentropy" when the entropy source fails. Any thread.
    static std::string create(bool igoSeparator);
    // The same written into out, whose memory is kept when it has room (a walk renews the
    // identifier of each record it makes again).
    static void create(bool igoSeparator, std::string& out);
    static std::string gen(bool igoSeparator) { return create(igoSeparator); }
};
