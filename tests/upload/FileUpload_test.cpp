// Single-file uploads through the real agent to the reference server: what each block carries,
// every wrapping of the bytes, and block geometry.
#include "UploadFixture.h"

#include "md5/Md5Crypto.h"
#include "utils/BlockCipher.h"
#include "utils/Compressor.h"

using namespace uploadtest;

namespace {

// Drives single-file uploads through the agent and checks what the reference server recorded for
// each block request: the protocol header lines, the cipher and compression the server undid, and
// the block geometry. Each test opens a page session with extra settings, posts one file under a
// fresh record id and waits for the final event. It then reads the server's request records in
// block order with requestsOf. Fault rules registered for an id before posting make the server
// fail, delay or add fields to an answer. BlockRow holds one block's expected header values as
// strings, compared as they stand against the recorded lines.
struct BlockRow {
    const char* blockIndex;
    const char* blockOffset;
    const char* blockSize;
    const char* lenSvr;
    const char* perSvr;
    const char* complete;
};

// The file part of a compressed block as one pass over the whole block makes it: encrypted
// (key and IV are the session key), then compressed. The agent works through a block in
// pieces; not a byte of what travels may change for it.
std::string wholeBlockMd5(const std::string& plain, const char* algorithm, const char* type)
{
    std::string bytes = plain;
    if (algorithm) {
        BlockCipher cipher(BlockCipher::byName(algorithm), kSessionKey, kSessionKey);
        // Grows the buffer to the padded cipher length before taking the pointer, since resize may
        // move the storage; encrypt reads plain.size() bytes and writes the padded result into the
        // same buffer, e.g. 131072 plain bytes become 131088.
        bytes.resize(BlockCipher::cipherLen(plain.size()));
        auto* data = reinterpret_cast<uint8_t*>(&bytes[0]);
        cipher.encrypt(data, plain.size(), data);
    }
    // Compresses the ciphertext, or the plain bytes when encryption is off, so the digest covers
    // exactly the wrapping the block travels in.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // Any type other than "gzip" selects zlib, which is how the "zip" setting of the matrix test
    // is packed.
    const SecByteBlockPtr packed = std::string(type) == "gzip" ? Compressor::gzip(data, bytes.size())
                                                               : Compressor::zlib(data, bytes.size());
    // Compared with the blockMd5 header, this single-pass digest fails the test if the agent's
    // piece-by-piece output differs in any byte.
    return Md5Crypto::calc(packed);
}

}  // namespace

// 2500000 bytes at the default block size of 1048576 give three blocks; the Cookie set on the page
// must be repeated on every block request.
TEST_F(UploadTest, ThreeBlocksCarryTheProtocolLines)
{
    PageSession page;
    Json::Value extra(Json::objectValue);
    extra["Cookie"] = "session=abc";
    ASSERT_TRUE(openPage(page, extra));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("three blocks.bin", 2500000);

    const Json::Value end = postAndWait(page, id, path);
    EXPECT_EQ(end["name"].asString(), "post_complete") << end;

    // lenSvr is the byte count on the server after the block, and perSvr is its share of lenLoc to
    // two places: 1048576/2500000 = 41.94%, 2097152/2500000 = 83.89%, and the last block is
    // 2500000 - 2097152 = 402848 bytes.
    const BlockRow rows[] = {
        {"1", "0", "1048576", "1048576", "41.94%", "false"},
        {"2", "1048576", "1048576", "2097152", "83.89%", "false"},
        {"3", "2097152", "402848", "2500000", "100%", "true"},
    };
    const auto requests = requestsOf(id);
    // ASSERT stops the test here, so the loop below never indexes past the records.
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("block " + std::to_string(i + 1));
        const Json::Value& r = requests[i];
        const BlockRow& row = rows[i];
        EXPECT_EQ(r["method"].asString(), "POST");
        EXPECT_EQ(r["version"].asString(), "1.0");
        EXPECT_EQ(header(r, "blockIndex"), row.blockIndex);
        EXPECT_EQ(header(r, "blockOffset"), row.blockOffset);
        EXPECT_EQ(header(r, "blockSize"), row.blockSize);
        EXPECT_EQ(header(r, "lenSvr"), row.lenSvr);
        EXPECT_EQ(header(r, "perSvr"), row.perSvr);
        EXPECT_EQ(header(r, "complete"), row.complete);
        EXPECT_EQ(header(r, "blockCount"), "3");
        EXPECT_EQ(header(r, "lenLoc"), "2500000");
        EXPECT_EQ(header(r, "id"), id);
        EXPECT_EQ(header(r, "blockCpr"), "false");
        EXPECT_EQ(header(r, "blockEncrypt"), "false");
        EXPECT_EQ(header(r, "Connection"), "Close");
        EXPECT_EQ(header(r, "Cookie"), "session=abc");
        EXPECT_EQ(header(r, "Accept"), "*/*");
        // The boundary differs from run to run, so only the prefix is compared; rfind from
        // position 0 returns 0 only when the value starts with it.
        EXPECT_EQ(header(r, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        // Lines that only encryption, compression, block digests or tokens bring, and empty values.
        for (const char* absent : {"blockOffsetCry", "blockSizeCry", "blockSizeCpr", "blockCprType", "blockEncryptAgo",
                                   "lenLocSec", "blockMd5", "token", "md5", "pid", "pidRoot", "Expect"})
            EXPECT_FALSE(hasHeader(r, absent)) << absent;
        EXPECT_EQ(r["file"]["field"].asString(), "file");
        EXPECT_EQ(r["file"]["filename"].asString(), "block");
        EXPECT_EQ(r["file"]["contentType"].asString(), "application/octet-stream");
        EXPECT_EQ(r["paths"]["pathLoc"].asString(), path);
        // stored is the server's own report that it wrote the block; msg explains a refusal.
        EXPECT_TRUE(r["stored"].asBool()) << r["msg"];
    }
    EXPECT_TRUE(storedCopyMatches(path, id));
    // A completed upload leaves no saved progress behind for this file and id.
    EXPECT_TRUE(progressOf(path, id).isNull());
}

TEST_F(UploadTest, EveryCipherAndCompressionIsUndoneByTheServer)
{
    struct Cipher {
        const char* algorithm;  // nullptr: encryption off
        const char* serverName;
    };
    struct Packing {
        const char* type;  // nullptr: compression off
        const char* serverName;
    };
    // The agent's algorithm names next to the names the server reports after undoing them;
    // "aes-cbc" and "sm4" are both reported in cbc mode.
    const Cipher ciphers[] = {{nullptr, "none"},
                              {"aes-cbc", "aes/cbc"},
                              {"aes/ecb", "aes/ecb"},
                              {"sm4", "sm4/cbc"},
                              {"sm4/ecb", "sm4/ecb"}};
    // The "zip" setting is packed as zlib, the same choice wholeBlockMd5 makes.
    const Packing packings[] = {{nullptr, "none"}, {"gzip", "gzip"}, {"zip", "zlib"}};
    // 131072 + 131072 + 37856 bytes.
    const long long size = 300000;
    // 300000 = 2 x 131072 + 37856. All three sizes are multiples of 16, so encryption adds a whole
    // 16-byte padding block to each: 131088 + 131088 + 37872 = 300048, the lenLocSec expected
    // below.
    const std::string path = writeLines("matrix.txt", size);
    const std::string content = TempDir::readAll(path);

    // Five ciphers by three packings give fifteen uploads of the same file, each on a fresh page
    // session.
    for (const Cipher& c : ciphers) {
        for (const Packing& p : packings) {
            SCOPED_TRACE(std::string(c.serverName) + " + " + p.serverName);
            PageSession page;
            Json::Value extra(Json::objectValue);
            extra["RangeSize"] = "131072";
            extra["BlockMd5"] = true;
            // With encryption off, an algorithm is still passed; "aes-cbc" only fills the slot, as
            // "gzip" does for the compression type.
            extra["security"] = security(c.algorithm != nullptr, c.algorithm ? c.algorithm : "aes-cbc");
            extra["compress"]["open"] = p.type != nullptr;
            extra["compress"]["type"] = p.type ? p.type : "gzip";
            ASSERT_TRUE(openPage(page, extra));
            const std::string id = newRecordId();
            const Json::Value end = postAndWait(page, id, path);
            EXPECT_EQ(end["name"].asString(), "post_complete") << end;

            const auto requests = requestsOf(id);
            ASSERT_EQ(requests.size(), 3u);
            for (size_t i = 0; i < requests.size(); ++i) {
                const Json::Value& r = requests[i];
                SCOPED_TRACE("block " + header(r, "blockIndex"));
                // ok and the md5 and token checks are the server's verdicts after undoing the
                // wrappings; BlockMd5 has the agent send the digest that the md5 check uses.
                EXPECT_TRUE(r["ok"].asBool()) << r["msg"];
                EXPECT_EQ(r["checks"]["md5"].asString(), "ok");
                EXPECT_EQ(r["checks"]["token"].asString(), "ok");
                EXPECT_EQ(r["cipher"].asString(), c.serverName);
                EXPECT_EQ(r["compression"].asString(), p.serverName);
                const long long blockSize = std::stoll(header(r, "blockSize"));
                EXPECT_EQ(blockSize, i < 2 ? 131072 : 37856);
                EXPECT_EQ(header(r, "blockEncrypt"), c.algorithm ? "true" : "false");
                EXPECT_EQ(header(r, "blockCpr"), p.type ? "true" : "false");
                if (c.algorithm) {
                    EXPECT_EQ(header(r, "blockSizeCry"), std::to_string(padded(blockSize)));
                    // Encrypted offsets step by the padded size of a full block, 131088, not by
                    // 131072.
                    EXPECT_EQ(header(r, "blockOffsetCry"), std::to_string(static_cast<long long>(i) * 131088));
                    EXPECT_EQ(header(r, "lenLocSec"), "300048");
                    EXPECT_EQ(header(r, "blockEncryptAgo"), c.algorithm);
                } else {
                    EXPECT_FALSE(hasHeader(r, "blockSizeCry"));
                    EXPECT_FALSE(hasHeader(r, "lenLocSec"));
                }
                if (p.type) {
                    // blockSizeCpr must equal the bytes the server actually received for the file
                    // part.
                    EXPECT_EQ(header(r, "blockSizeCpr"), r["sizes"]["sent"].asString());
                    EXPECT_EQ(header(r, "blockCprType"), p.type);
                    // The plain bytes are cut at i x 131072, the unencrypted block grid, using the
                    // header's own size so the short last block is taken right.
                    const std::string plain = content.substr(static_cast<size_t>(i) * 131072, static_cast<size_t>(blockSize));
                    EXPECT_EQ(header(r, "blockMd5"), wholeBlockMd5(plain, c.algorithm, p.type));
                } else {
                    EXPECT_FALSE(hasHeader(r, "blockSizeCpr"));
                }
            }
            EXPECT_TRUE(storedCopyMatches(path, id));
        }
    }
}

// 1000000 is not a power of two; 2500000 must still split into two full blocks and a 500000-byte
// rest at exact decimal offsets.
TEST_F(UploadTest, RangeSizeOffThePageGridStillCutsTheFileRight)
{
    PageSession page;
    Json::Value extra(Json::objectValue);
    extra["RangeSize"] = "1000000";
    ASSERT_TRUE(openPage(page, extra));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("odd range.bin", 2500000);
    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");

    const auto requests = requestsOf(id);
    ASSERT_EQ(requests.size(), 3u);
    const char* offsets[] = {"0", "1000000", "2000000"};
    const char* sizes[] = {"1000000", "1000000", "500000"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(header(requests[i], "blockOffset"), offsets[i]);
        EXPECT_EQ(header(requests[i], "blockSize"), sizes[i]);
    }
    EXPECT_TRUE(storedCopyMatches(path, id));
}

TEST_F(UploadTest, EncryptedBlocksOfSeveralPiecesReachTheServerWhole)
{
    // An uncompressed block is read and encrypted a piece at a time: blocks of two pieces and
    // an odd rest, and a last block shorter than one piece, must all decrypt to the file.
    const char* algorithms[] = {"aes-cbc", "sm4/ecb"};
    // 1300000 bytes at 600001 per block give 600001, 600001 and a rest of 99998, which is shorter
    // than a piece.
    const std::string path = dir.writePattern("pieces.bin", 1300000);
    for (const char* algorithm : algorithms) {
        SCOPED_TRACE(algorithm);
        PageSession page;
        Json::Value extra(Json::objectValue);
        extra["RangeSize"] = "600001";
        extra["BlockMd5"] = true;
        extra["security"] = security(true, algorithm);
        ASSERT_TRUE(openPage(page, extra));
        const std::string id = newRecordId();
        EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");

        const auto requests = requestsOf(id);
        ASSERT_EQ(requests.size(), 3u);
        // Each size is padded up to the next multiple of 16: 600001 becomes 600016, and 99998
        // becomes 100000.
        const char* sizesCry[] = {"600016", "600016", "100000"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(requests[i]["ok"].asBool()) << requests[i]["msg"];
            EXPECT_EQ(requests[i]["checks"]["md5"].asString(), "ok");
            EXPECT_EQ(header(requests[i], "blockSizeCry"), sizesCry[i]);
        }
        EXPECT_TRUE(storedCopyMatches(path, id));
    }
}

// The failure leaves saved progress, and the resumed run must take its block size from that
// record, not from the page.
TEST_F(UploadTest, AResumedFileKeepsTheBlockSizeItStartedWith)
{
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("resized.bin", 2500000);
    {
        PageSession page;
        ASSERT_TRUE(openPage(page));
        Json::Value rule(Json::objectValue);
        rule["mode"] = "status500";
        rule["blockIndex"] = 2;
        // The server answers 500 for the chosen block, and the first run ends with post_error once
        // two blocks are accepted; the saved lenSvr of 2097152 = 2 x 1048576 shows this.
        ASSERT_TRUE(fault(id, rule));
        const Json::Value end = postAndWait(page, id, path);
        EXPECT_EQ(end["name"].asString(), "post_error") << end;
    }
    const Json::Value saved = progressOf(path, id);
    EXPECT_EQ(saved["blockSize"].asInt(), 1048576);
    EXPECT_EQ(saved["lenSvr"].asInt64(), 2097152);

    // The page now configures half the block size: the file goes on with its own.
    PageSession page;
    Json::Value extra(Json::objectValue);
    extra["RangeSize"] = "524288";
    ASSERT_TRUE(openPage(page, extra));
    EXPECT_EQ(postAndWait(page, id, path)["name"].asString(), "post_complete");
    const auto requests = requestsOf(id);
    // The first run's three records, the failed one included, plus the single block the resumed
    // run still had to send. The page's 524288 would have given five blocks; blockCount 3 and a
    // last size of 402848 show the 1048576 grid is kept.
    ASSERT_EQ(requests.size(), 4u);
    const Json::Value& last = requests.back();
    EXPECT_EQ(header(last, "blockIndex"), "3");
    EXPECT_EQ(header(last, "blockCount"), "3");
    EXPECT_EQ(header(last, "blockOffset"), "2097152");
    EXPECT_EQ(header(last, "blockSize"), "402848");
    EXPECT_EQ(header(last, "complete"), "true");
    EXPECT_TRUE(storedCopyMatches(path, id));
    EXPECT_TRUE(progressOf(path, id).isNull());
}

TEST_F(UploadTest, FieldsFromTheFirstAnswerTravelFromTheSecondBlockOnAndNothingIsInjected)
{
    PageSession page;
    ASSERT_TRUE(openPage(page));
    const std::string id = newRecordId();
    const std::string path = dir.writePattern("fields.bin", 2500000);

    // The server's answer carries these fields: one ordinary field, one value with a CR LF and one
    // name with a CR LF; neither of the last two may become a header line of later requests.
    Json::Value rule(Json::objectValue);
    rule["mode"] = "fields";
    rule["blockIndex"] = 0;
    rule["fields"]["svrFileId"] = "srv-42";
    rule["fields"]["evil"] = "a\r\nX-Injected: 1";
    rule["fields"]["bad\r\nX-Injected-Name"] = "1";
    ASSERT_TRUE(fault(id, rule));

    // Page fields: one plain, one name with a space, and names that clash with the protocol's own
    // lines, either exactly or in another letter case.
    Json::Value extra(Json::objectValue);
    extra["fields"]["pageField"] = "p1";
    extra["fields"]["bad name"] = "x";
    extra["fields"]["Content-Length"] = "5";
    // Our own lines in another letter case: the server would cut the file to 7 bytes.
    extra["fields"]["lenloc"] = "7";
    extra["fields"]["BLOCKINDEX"] = "9";
    extra["fields"]["Id"] = "someone-else";
    EXPECT_EQ(postAndWait(page, id, path, extra)["name"].asString(), "post_complete");

    const auto requests = requestsOf(id);
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const Json::Value& r = requests[i];
        SCOPED_TRACE("block " + header(r, "blockIndex"));
        EXPECT_EQ(header(r, "pageField"), "p1");
        // The answer's field exists only once the first block has been answered, so the first
        // request lacks it.
        EXPECT_EQ(hasHeader(r, "svrFileId"), i > 0);
        if (i > 0) {
            EXPECT_EQ(header(r, "svrFileId"), "srv-42");
        }
        // "bad" is checked as well, so neither part of the broken name reaches the head.
        for (const char* absent : {"evil", "X-Injected", "X-Injected-Name", "bad name", "bad", "lenloc", "BLOCKINDEX", "Id"})
            EXPECT_FALSE(hasHeader(r, absent)) << absent;
        // Content-Length stays the real body length, not the page's 5.
        EXPECT_EQ(header(r, "Content-Length"), r["sizes"]["body"].asString());
    }
    EXPECT_TRUE(storedCopyMatches(path, id));
}
