// SHA-1 digest of a file run.
#pragma once
#include "md5/EvpDigest.h"

class Sha1Crypto : public EvpDigest {
public:
    // toString(): 40 lowercase hex digits.
    Sha1Crypto();
};
