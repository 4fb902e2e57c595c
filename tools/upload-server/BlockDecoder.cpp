#include "BlockDecoder.h"

#include <algorithm>

#include "BlockCipher.h"
#include "BlockRequest.h"
#include "Digests.h"
#include "Inflater.h"
#include "TextTools.h"

namespace {

// The sender pads every encrypted block by PKCS #7: always one byte at least.
std::size_t paddedSize(std::int64_t plain) { return static_cast<std::size_t>(plain) / 16 * 16 + 16; }

// Headroom over the expected inflated size, so that a slightly wrong size is still reported
// with its real figure while a compression bomb stays bounded.
constexpr std::size_t kInflateSlack = 1 << 16;
// No sender cuts blocks above 1 GiB: a header that claims more does not open the bomb's way.
constexpr std::size_t kLargestBlock = (std::size_t(1) << 30) + 16;

}  // namespace

BlockDecoder::BlockDecoder(const BlockRequest& req, std::optional<std::string> key)
    : m_req(req), m_key(std::move(key))
{
}

void BlockDecoder::failure(std::string msg) { m_failures.push_back(std::move(msg)); }

std::string BlockDecoder::message() const
{
    std::string m;
    for (const auto& f : m_failures)
        m += (m.empty() ? "" : "; ") + f;
    return m;
}

std::string_view BlockDecoder::plain() const { return m_plainKnown ? m_stage : std::string_view(); }

bool BlockDecoder::sizeMatches(const char* header, std::size_t actual)
{
    const std::string* v = m_req.header(header);
    if (!v)
        return true;
    std::int64_t said = 0;
    if (TextTools::toInt64(*v, said) && said >= 0 && static_cast<std::size_t>(said) == actual)
        return true;
    m_sizeCheck = "bad";
    failure(std::string(header) + " says " + *v + " but the data has " + std::to_string(actual) + " bytes");
    return false;
}

void BlockDecoder::checkMd5()
{
    const std::string* said = m_req.header("blockMd5");
    if (!said || said->empty())
        return;
    const std::string actual = Digests::md5Hex(m_sent);
    if (*said == actual) {
        m_md5Check = "ok";
        return;
    }
    m_md5Check = "bad";
    failure("blockMd5 mismatch: header " + *said + ", file part " + actual);
}

void BlockDecoder::checkToken()
{
    const std::string* said = m_req.header("token");
    if (!said || said->empty())
        return;
    if (!m_key) {
        m_tokenCheck = "skipped";
        return;
    }
    std::string pathSvr;
    if (const std::string_view* f = m_req.field("pathSvr"))
        pathSvr = Digests::unbase64(*f);
    if (*said == Digests::blockToken(*m_key, m_req.id(), pathSvr)) {
        m_tokenCheck = "ok";
        return;
    }
    m_tokenCheck = "bad";
    failure("token does not match the session key, id and server path");
}

bool BlockDecoder::inflate()
{
    m_inflatedSize = m_stage.size();
    if (!m_req.flag("blockCpr"))
        return true;
    // Only these two names compress on the sending side; any other type leaves the bytes as
    // they are while "blockCpr" still says true.
    const std::string type = TextTools::lower(TextTools::trim(m_req.headerOr("blockCprType")));
    Inflater::Format format;
    if (type == "gzip")
        format = Inflater::Format::Gzip;
    else if (type == "zip")
        format = Inflater::Format::Zlib;
    else {
        sizeMatches("blockSizeCpr", m_stage.size());
        return true;
    }
    m_compression = format == Inflater::Format::Gzip ? "gzip" : "zlib";
    sizeMatches("blockSizeCpr", m_stage.size());

    std::size_t expected = static_cast<std::size_t>(m_req.blockSize());
    if (m_req.flag("blockEncrypt")) {
        std::int64_t cry = 0;
        const std::string* v = m_req.header("blockSizeCry");
        expected = v && TextTools::toInt64(*v, cry) && cry >= 0 ? static_cast<std::size_t>(cry)
                                                                : paddedSize(m_req.blockSize());
    }
    std::string err;
    if (!Inflater::inflate(format, m_stage, std::min(expected, kLargestBlock) + kInflateSlack, m_inflated, err)) {
        failure(err);
        return false;
    }
    m_stage = m_inflated;
    m_inflatedSize = m_stage.size();
    return true;
}

bool BlockDecoder::decrypt()
{
    if (!m_req.flag("blockEncrypt"))
        return true;
    const BlockCipher::Kind kind = BlockCipher::kindOf(TextTools::trim(m_req.headerOr("blockEncryptAgo")));
    m_cipher = BlockCipher::nameOf(kind);
    sizeMatches("blockSizeCry", m_stage.size());
    // The session key is both key and IV.
    const std::string key = m_key.value_or(std::string());
    std::string err;
    if (!BlockCipher::decrypt(kind, key, key, m_stage, m_decrypted, err)) {
        failure(err);
        return false;
    }
    m_stage = viewOf(m_decrypted);
    return true;
}

bool BlockDecoder::decode()
{
    m_sent = m_req.file().data;
    m_stage = m_sent;
    checkMd5();
    if (inflate() && decrypt()) {
        m_plainKnown = true;
        m_plainSize = m_stage.size();
        sizeMatches("blockSize", m_plainSize);
    }
    checkToken();
    return ok();
}
