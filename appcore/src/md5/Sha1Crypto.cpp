/*
 * SHA-1 digest: only picks OpenSSL's SHA-1 for EvpDigest.
 */
#include "md5/Sha1Crypto.h"

#include <openssl/evp.h>

Sha1Crypto::Sha1Crypto()
    : EvpDigest(EVP_sha1())
{
}
