// The shared byte block that raw upload blocks travel in between reading, ciphers, compression and digests.
#pragma once
#include <memory>

#include <cryptopp/secblock.h>

using SecByteBlockPtr = std::shared_ptr<CryptoPP::SecByteBlock>;
