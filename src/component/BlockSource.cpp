#include "component/BlockSource.h"

#include <algorithm>
#include <QCoreApplication>

#include <boost/algorithm/string/predicate.hpp>

#include "biz/AppConfig.h"
#include "component/CryptTool.h"
#include "io/MapFile.h"
#include "md5/Md5Crypto.h"
#include "utils/AgentLog.h"

namespace {

// PKCS#7 always adds 1..16 bytes: the next multiple of 16 strictly above len.
int64_t padded(int64_t len) { return len - (len % 16) + 16; }

}  // namespace

BlockSource::Geometry BlockSource::geometry(int64_t blockSize, int64_t lenLoc, int32_t blockIndex)
{
    Geometry g;
    if (blockSize <= 0)
        return g;
    g.offset = static_cast<int64_t>(blockIndex) * blockSize;
    g.offsetCry = static_cast<int64_t>(blockIndex) * padded(blockSize);
    g.size = std::max<int64_t>(0, std::min(blockSize, lenLoc - g.offset));
    const int64_t n = lenLoc > 0 ? (lenLoc + blockSize - 1) / blockSize : 0;
    if (n > 0)
        g.lenLocSec = padded(blockSize) * (n - 1) + padded(lenLoc - (n - 1) * blockSize);
    return g;
}

BlockSource::BlockSource(Nivora::IO::MapFile& mf, int64_t blockSize, int64_t lenLoc, const AppConfig& cfg)
    : m_mf(mf), m_blockSize(blockSize), m_lenLoc(lenLoc)
{
    m_encrypt = cfg.security.encrypt;
    m_compressOpen = cfg.compress.open;
    m_gzip = cfg.compress.open && boost::algorithm::iequals(cfg.compress.type, "gzip");
    m_zlib = cfg.compress.open && boost::algorithm::iequals(cfg.compress.type, "zip");
    m_blockMd5 = cfg.m_blockMd5;
    // Keyed once for the run: the key schedule is not set up again for every block.
    if (m_encrypt)
        m_cipher = CryptTool(&cfg).newCipher();
}

BlockSource::~BlockSource() = default;

void BlockSource::prepare(int32_t index, Body& body)
{
    std::lock_guard<std::mutex> lock(m_prepareMt);
    body.index = index;
    body.ready = false;
    body.code = 0;
    try {
        prepareWhole(index, body);
    } catch (const std::exception& e) {
        // Out of memory for the block or its wrappings, or a cipher failure: the block is not sent.
        agentLog().warning(QCoreApplication::translate("BlockWriter", "Block %1 failed: %2").arg(QString::number(index), QString::fromStdString(e.what())));
        body.ready = false;
        body.code = 0;
    }
}

bool BlockSource::stillThere(const Body& body) const
{
    return m_mf.CurrentSize() >= body.g.offset + body.g.size;
}

void BlockSource::prepareAhead(int32_t index)
{
    m_aheadIndex = index;
    m_ahead = m_helper.start([this, index] { prepare(index, inOrder(index)); }) ? Ahead::OnHelper : Ahead::Deferred;
}

bool BlockSource::awaitAhead()
{
    const Ahead was = m_ahead;
    m_ahead = Ahead::None;
    if (was == Ahead::OnHelper)
        m_helper.wait();
    else if (was == Ahead::Deferred)
        prepare(m_aheadIndex, inOrder(m_aheadIndex));
    return was != Ahead::None;
}

void BlockSource::dropAhead()
{
    // A deferred block never runs; one on the helper is waited for, as it uses the file and a body.
    if (m_ahead == Ahead::OnHelper)
        m_helper.wait();
    m_ahead = Ahead::None;
}

void BlockSource::prepareWhole(int32_t index, Body& body)
{
    const Geometry g = geometry(m_blockSize, m_lenLoc, index);
    body.g = g;

    // A block that cannot be read whole (the file shrank, or a read failed) is never posted:
    // the server would store a short block as if it were complete. An empty file is the one
    // exception: it travels as one empty block, so the server creates it too.
    const bool emptyFile = m_lenLoc == 0 && index == 0;
    if (g.size <= 0 && !emptyFile) {
        body.code = 2;
        return;
    }
    const size_t plainLen = static_cast<size_t>(g.size);
    m_mf.Seek(g.offset);
    body.blockSizeCry = body.blockSizeCpr = 0;
    // The run's largest block: whole blocks are read into room for it, taken on the first only.
    const size_t largest = static_cast<size_t>(std::max<int64_t>(0, std::min(m_blockSize, m_lenLoc)));
    const bool read = m_gzip || m_zlib ? readPacked(plainLen, body) : readWhole(plainLen, largest, body);
    if (!read) {
        body.code = 2;
        return;
    }
    if (m_compressOpen)
        body.blockSizeCpr = static_cast<int64_t>(body.len);
    body.blockMd5 = m_blockMd5 ? Md5Crypto::calc(body.bytes, body.len) : std::string();
    body.ready = true;
}

bool BlockSource::readWhole(size_t plainLen, size_t largest, Body& body)
{
    body.block.reserve(BlockCipher::cipherLen(largest));  // with its padding
    uint8_t* const bytes = body.block.data();
    body.bytes = bytes;
    body.len = plainLen;
    if (!m_encrypt)
        return plainLen == 0 || m_mf.ReadBlock(bytes, plainLen) == plainLen;
    // Each piece is encrypted in place right after it is read, while it is still in the
    // processor's cache; the block is then never read back from memory whole.
    m_cipher->begin();
    size_t done = 0, out = 0;
    while (done < plainLen) {
        const size_t n = std::min(kCipherPiece, plainLen - done);
        if (m_mf.ReadBlock(bytes + done, n) != n)
            return false;
        out += m_cipher->update(bytes + done, n, bytes + out);
        done += n;
    }
    out += m_cipher->finish(bytes + out);
    body.len = out;
    body.blockSizeCry = static_cast<int64_t>(out);
    return true;
}

bool BlockSource::readPacked(size_t plainLen, Body& body)
{
    // Encryption always comes before compression. The block passes through both a piece at a
    // time, so only the compressed bytes are ever held whole. Pieces of 64 KiB, with the padding
    // in the last one, compress to the very stream the whole block would.
    const size_t streamLen = m_encrypt ? BlockCipher::cipherLen(plainLen) : plainLen;
    body.packed.reserve(DeflateStream::bound(streamLen));
    m_staging.reserve(kPackPiece + 16);
    if (!m_deflate)
        m_deflate = std::make_unique<DeflateStream>(m_gzip ? DeflateStream::Format::Gzip : DeflateStream::Format::Zlib);
    DeflateStream& z = *m_deflate;
    z.begin(body.packed);
    if (m_encrypt)
        m_cipher->begin();
    size_t done = 0;
    do {
        const size_t n = std::min(kPackPiece, plainLen - done);
        if (n > 0 && m_mf.ReadBlock(m_staging.data(), n) != n)
            return false;
        done += n;
        size_t out = n;
        if (m_encrypt) {
            out = m_cipher->update(m_staging.data(), n, m_staging.data());
            if (done == plainLen)
                out += m_cipher->finish(m_staging.data() + out);
        }
        z.put(m_staging.data(), out);
    } while (done < plainLen);
    if (m_encrypt)
        body.blockSizeCry = static_cast<int64_t>(streamLen);
    body.len = z.finish();
    body.bytes = body.packed.data();
    return true;
}
