/*
 * Picks a digest by a case-insensitive name, falling back to MD5 for any other name, and gives
 * subclasses do-nothing defaults plus a lowercase hex helper.
 */
#include "md5/DataCrypto.h"

#include "md5/CrcCrypto.h"
#include "md5/Md5Crypto.h"
#include "md5/Sha1Crypto.h"

#include <boost/algorithm/string/predicate.hpp>

std::unique_ptr<DataCrypto> DataCrypto::create(const std::string& tp)
{
    if (boost::algorithm::iequals(tp, "sha1"))
        return std::make_unique<Sha1Crypto>();
    if (boost::algorithm::iequals(tp, "crc"))
        return std::make_unique<CrcCrypto>();
    return std::make_unique<Md5Crypto>();
}

void DataCrypto::update(const uint8_t*, size_t) {}

std::string DataCrypto::toString()
{
    return std::string();
}

std::string DataCrypto::toHex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        // Each byte gives two digits, high nibble first: 0xA7 becomes "a7".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}
