// The reference upload server decodes, checks and stores blocks the way the agent sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "BlockPoster.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

using namespace blocktest;

namespace {

const std::string kKey = "k3y-for-tests";  // 13 characters: used with 3 zero bytes after it

class UploadServerBlocks : public ::testing::Test {
protected:
    // Each test starts its own server, which takes its key from the --key argument. A server that
    // fails to start stops the test and shows its error output.
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.err(); }

    // The report entry of the last block request.
    Json::Value lastEntry()
    {
        const Json::Value r = m_server.report();
        // Returns the entry of the latest request. The requests array grows by one per request, so
        // at least one request must have been posted.
        return r["requests"][r["requests"].size() - 1];
    }

    // The server process is made with kKey, so it checks tokens and decrypts with that key unless
    // a test changes the key through setFault.
    UploadServerProcess m_server{{"--key", kKey}};
};

// Describes one way of wrapping a block: the algorithm and compression type the client sends, the
// plain size, and whether a blockMd5 header goes with it. It also holds the names the server's
// report should give for the compression and cipher it undid.
struct WrapCase {
    const char* name;
    const char* algorithm;
    const char* cprType;
    std::size_t size;
    bool blockMd5;
    const char* reportedCompression;
    const char* reportedCipher;
};

TEST_F(UploadServerBlocks, UndoesEveryWrappingAndStoresThePlainBlock)
{
    // The plain cases use an empty algorithm to ask for no encryption, so "x" marks the one case
    // encrypted under an empty algorithm text; that case rewrites its body and headers below.
    // "deflate" is not a known type, so its bytes go as they are and the report says "none".
    const WrapCase cases[] = {
        {"plain", "", "", 100000, false, "none", "none"},
        {"gzip", "", "gzip", 100000, true, "gzip", "none"},
        {"zip is zlib", "", "zip", 100000, false, "zlib", "none"},
        {"unknown type sends bytes as they are", "", "deflate", 1000, true, "none", "none"},
        {"empty algorithm is AES-CBC", "x", "", 100001, false, "none", "aes/cbc"},
        {"aes/ecb", "aes/ecb", "", 100000, false, "none", "aes/ecb"},
        {"sm4/ecb", "sm4/ecb", "", 4099, true, "none", "sm4/ecb"},
        {"upper-case SM4/CBC", "SM4/CBC", "", 65536, false, "none", "sm4/cbc"},
        {"sm4 + gzip", "sm4", "gzip", 131072, true, "gzip", "sm4/cbc"},
        {"aes-cbc + zlib", "aes/cbc", "zip", 5, true, "zlib", "aes/cbc"},
        {"empty block, encrypted", "aes/cbc", "", 0, false, "none", "aes/cbc"},
        // SM4 decrypts a few cipher blocks at a time: one to five blocks leave every remainder.
        {"sm4/cbc, one cipher block", "sm4/cbc", "", 0, false, "none", "sm4/cbc"},
        {"sm4/cbc, two cipher blocks", "sm4/cbc", "", 31, false, "none", "sm4/cbc"},
        {"sm4/cbc, three cipher blocks", "sm4/cbc", "", 47, false, "none", "sm4/cbc"},
        {"sm4/cbc, five cipher blocks", "sm4/cbc", "", 79, false, "none", "sm4/cbc"},
        {"sm4/ecb, three cipher blocks", "sm4/ecb", "", 40, false, "none", "sm4/ecb"},
        // Large enough to be decrypted in pieces side by side: every piece boundary must hold.
        {"sm4/cbc in pieces", "sm4/cbc", "", (1 << 20) + 4099, true, "none", "sm4/cbc"},
        {"sm4/ecb in pieces", "sm4/ecb", "", 300001, false, "none", "sm4/ecb"},
        {"aes/cbc in pieces", "aes/cbc", "", (4 << 20) + 1, false, "none", "aes/cbc"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSpec s;
        s.id = "file" + std::to_string(n++);
        // Half-compressible: random bytes, then the same bytes again.
        const std::string half = pattern((c.size + 1) / 2, static_cast<unsigned>(n));
        s.plain = (half + half).substr(0, c.size);
        // The "x" mark becomes an empty algorithm here, so makeBlock builds an unencrypted block
        // that the branch below replaces.
        s.algorithm = std::string(c.algorithm) == "x" ? "" : c.algorithm;
        s.cprType = c.cprType;
        s.blockMd5 = c.blockMd5;
        s.key = kKey;
        s.withToken = true;
        s.offset = c.size ? 3 * 131072 : 0;  // an empty block cannot make a file longer
        s.index = 3;
        s.count = 4;
        Block b = makeBlock(s);
        // Replaces the body with cipher text made under the empty algorithm name and sets the
        // encryption headers to match, with blockSizeCry set to the length sent.
        if (std::string(c.algorithm) == "x") {  // encrypted with the empty algorithm text
            b.file = encrypt("", kKey, s.plain);
            b.headers["blockEncrypt"] = "true";
            b.headers["blockEncryptAgo"] = "";
            b.headers["blockSizeCry"] = std::to_string(b.file.size());
        }

        const Reply r = post(m_server.url(), b);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, 200);
        // A stored block is answered with its own offset and no msg member.
        EXPECT_EQ(r.json["offset"].asInt64(), s.offset) << r.body;
        EXPECT_FALSE(r.json.isMember("msg")) << r.body;

        const std::string stored = TempDir::readAll(m_server.storedFile(s.id));
        // The stored file must end where this block ends, at 393216 + size bytes, and hold the
        // block's plain bytes from the offset on.
        ASSERT_EQ(stored.size(), s.offset + c.size);
        EXPECT_TRUE(stored.compare(s.offset, std::string::npos, s.plain) == 0);

        const Json::Value e = lastEntry();
        EXPECT_EQ(e["compression"].asString(), c.reportedCompression);
        EXPECT_EQ(e["cipher"].asString(), c.reportedCipher);
        // "sent" is the body's size as posted; "plain" is the size after the compression and
        // cipher are undone.
        EXPECT_EQ(e["sizes"]["sent"].asUInt64(), b.file.size());
        EXPECT_EQ(e["sizes"]["plain"].asUInt64(), c.size);
        // The md5 check reads "absent" when no blockMd5 header went with the block.
        EXPECT_EQ(e["checks"]["md5"].asString(), c.blockMd5 ? "ok" : "absent");
        EXPECT_EQ(e["checks"]["token"].asString(), "ok");
        EXPECT_TRUE(e["stored"].asBool());
    }
}

TEST_F(UploadServerBlocks, DecryptsPublishedTestVectors)
{
    // One block each from SM4's standard example (GB/T 32907) and FIPS-197 appendix C.1; the
    // padding block that PKCS #7 appends is made with the test's own cipher.
    struct Vector {
        const char* name;
        const char* algorithm;
        const char* keyHex;
        const char* plainHex;
        const char* cipherHex;
    };
    const Vector vectors[] = {
        {"SM4", "sm4/ecb", "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
         "681edf34d206965e86b3e94f536e4246"},
        {"AES-128", "aes/ecb", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    // Turns hex text into bytes with Crypto++'s HexDecoder.
    auto unhex = [](const std::string& h) {
        std::string out;
        CryptoPP::StringSource(h, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
        return out;
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const std::string key = unhex(v.keyHex), plain = unhex(v.plainHex), cipher = unhex(v.cipherHex);
        const std::string whole = encrypt(v.algorithm, key, plain);
        // A 16-byte input gives 32 bytes: the one data block plus the full padding block PKCS adds
        // to input that fills whole blocks.
        ASSERT_EQ(whole.size(), 32u);
        // The test's own cipher is checked against the published result before the server is
        // judged.
        ASSERT_EQ(whole.substr(0, 16), cipher) << "the test's own cipher disagrees with the standard";
        Json::Value control;
        control["keyHex"] = v.keyHex;
        // The server is given the vector's key as hex through the control request.
        ASSERT_TRUE(m_server.setFault(control));

        BlockSpec s;
        // The first letter of the vector's name keeps the two stored files apart.
        s.id = std::string("vector") + v.name[0];
        s.plain = plain;
        s.algorithm = v.algorithm;
        s.key = key;
        Block b = makeBlock(s);
        // The body is the standard's cipher block followed by the padding block from the test's
        // cipher, so the server must decrypt the published bytes themselves.
        b.file = cipher + whole.substr(16);
        const Reply r = post(m_server.url(), b);
        EXPECT_EQ(r.json["offset"].asInt(), 0) << r.body;
        EXPECT_EQ(TempDir::readAll(m_server.storedFile(s.id)), plain);
    }
}

TEST_F(UploadServerBlocks, RejectsBlocksThatFailACheck)
{
    struct BadCase {
        const char* name;
        void (*spoil)(Block&);
        const char* msgPart;
    };
    // Each case spoils one part of a valid block. Where a size header would catch the change
    // first, that header is erased, so the check named in msgPart is the one that fails.
    const BadCase cases[] = {
        {"blockMd5 of other bytes", [](Block& b) { b.headers["blockMd5"] = md5Hex("other"); }, "blockMd5"},
        {"token of another id", [](Block& b) { b.headers["token"] = token(kKey, "another", "/srv/files/video.mp4"); },
         "token"},
        {"token of another server path", [](Block& b) { b.headers["token"] = token(kKey, b.headers["id"], "/x"); },
         "token"},
        {"blockSize too large", [](Block& b) { b.headers["blockSize"] = "4097"; }, "blockSize"},
        {"blockSizeCpr wrong", [](Block& b) { b.headers["blockSizeCpr"] = "17"; }, "blockSizeCpr"},
        {"truncated gzip", [](Block& b) { b.file.resize(b.file.size() / 2); b.headers.erase("blockSizeCpr"); },
         "truncated"},
        {"zlib data said to be gzip", [](Block& b) { b.file = compress("zip", encrypt("sm4/cbc", kKey, pattern(4096, 9)));
                                                     b.headers.erase("blockSizeCpr"); }, "gzip"},
        {"gzip that inflates far past the block", [](Block& b) { b.file = compress("gzip", std::string(8 << 20, '\0'));
                                                                 b.headers.erase("blockSizeCpr"); }, "inflates to more than"},
        {"bytes after the gzip stream", [](Block& b) { b.file += "junk"; b.headers.erase("blockSizeCpr"); },
         "follow the end"},
        {"wrong key", [](Block& b) { b.file = compress("gzip", encrypt("sm4/cbc", "other key", pattern(4096, 9)));
                                     b.headers.erase("blockSizeCpr"); }, "padding"},
        {"cipher text not whole blocks", [](Block& b) { b.file = compress("gzip", std::string(4100, 'x'));
                                                        b.headers.erase("blockSizeCpr"); b.headers.erase("blockSizeCry"); },
         "multiple of 16"},
        {"id that is no file name", [](Block& b) { b.headers["id"] = "../escape"; b.headers.erase("token"); }, "id"},
        {"missing blockOffset", [](Block& b) { b.headers.erase("blockOffset"); }, "blockOffset"},
        {"blockIndex 0", [](Block& b) { b.headers["blockIndex"] = "0"; }, "blockIndex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSpec s;
        s.plain = pattern(4096, 9);
        s.algorithm = "sm4/cbc";
        s.cprType = "gzip";
        s.blockMd5 = true;
        s.key = kKey;
        s.withToken = true;
        Block b = makeBlock(s);
        c.spoil(b);
        // Except in the case that tests it, blockMd5 is recomputed over the spoiled body, so the
        // md5 check passes and the intended check is the one that fails.
        if (std::string(c.name) != "blockMd5 of other bytes" && b.headers.count("blockMd5"))
            b.headers["blockMd5"] = md5Hex(b.file);

        const Reply r = post(m_server.url(), b);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, 200);
        // A rejected block is still answered with status 200; offset -1 and msg carry the failure.
        EXPECT_EQ(r.json["offset"].asInt(), -1) << r.body;
        EXPECT_NE(r.json["msg"].asString().find(c.msgPart), std::string::npos) << r.body;
        const Json::Value e = lastEntry();
        EXPECT_FALSE(e["ok"].asBool());
        EXPECT_FALSE(e["stored"].asBool());
        // Nothing is written for a rejected block; the stored file does not even exist.
        EXPECT_FALSE(std::ifstream(m_server.storedFile(s.id)).good());
    }
}

TEST_F(UploadServerBlocks, StoresBlocksInAnyOrderAndAcceptsOneSentAgain)
{
    const std::size_t blockSize = 65536;
    // The file is 3 * 65536 - 100 bytes, so the last block holds only 65436 bytes, and substr at
    // index 2 takes just those.
    const std::string whole = pattern(3 * blockSize - 100, 5);
    auto postBlock = [&](int index) {
        BlockSpec s;
        s.id = "resent";
        s.plain = whole.substr(index * blockSize, blockSize);
        s.offset = static_cast<long long>(index * blockSize);
        s.index = index;
        s.count = 3;
        s.algorithm = "aes/cbc";
        s.key = kKey;
        return post(m_server.url(), makeBlock(s)).json["offset"].asInt64();
    };
    // Blocks go last, first, middle and then middle again. Each answer is the block's own offset,
    // and sending the middle block twice leaves the stored file equal to the whole.
    for (int index : {2, 0, 1, 1})
        EXPECT_EQ(postBlock(index), static_cast<long long>(index * blockSize));
    EXPECT_EQ(TempDir::readAll(m_server.storedFile("resent")), whole);
}

TEST_F(UploadServerBlocks, ReportsWhatItReceived)
{
    BlockSpec s;
    s.plain = pattern(2000, 3);
    s.cprType = "gzip";
    s.blockMd5 = true;
    s.key = kKey;
    s.withToken = true;
    Block b = makeBlock(s);
    // These headers are added only so the report can be checked for echoing them.
    b.headers["Cookie"] = "session=abc";
    b.headers["svrFileId"] = "from-the-page";
    // The query string must appear unchanged in the report's target.
    ASSERT_EQ(post(m_server.url("/up?x=1"), b).json["offset"].asInt(), 0);

    const Json::Value rep = m_server.report();
    ASSERT_EQ(rep["count"].asInt(), 1);
    const Json::Value& e = rep["requests"][0];
    EXPECT_EQ(e["seq"].asInt(), 1);
    EXPECT_EQ(e["method"].asString(), "POST");
    EXPECT_EQ(e["target"].asString(), "/up?x=1");
    // The report records HTTP/1.0 for a post made with default options.
    EXPECT_EQ(e["version"].asString(), "1.0");
    for (const auto& h : b.headers) {
        // Only headers that carry a value are compared with the report.
        if (!h.second.empty()) {
            EXPECT_EQ(e["headers"][h.first].asString(), h.second) << h.first;
        }
    }
    EXPECT_EQ(e["headers"]["Content-Type"].asString(), "multipart/form-data; boundary=" + kBoundary);
    EXPECT_FALSE(e["headers"].isMember("Expect"));
    for (const auto& f : b.fields)
        EXPECT_EQ(e["fields"][f.first].asString(), f.second) << f.first;
    EXPECT_FALSE(e["fields"].isMember("file"));
    EXPECT_EQ(e["paths"]["pathSvr"].asString(), s.pathSvr);
    EXPECT_EQ(e["paths"]["pathLoc"].asString(), "/home/u/video.mp4");
    EXPECT_EQ(e["file"]["field"].asString(), "file");
    EXPECT_EQ(e["file"]["filename"].asString(), "block");
    EXPECT_EQ(e["file"]["contentType"].asString(), "application/octet-stream");
    EXPECT_EQ(e["file"]["headers"]["Content-Transfer-Encoding"].asString(), "binary");
    EXPECT_EQ(e["sizes"]["body"].asUInt64(), multipart(b).size());
    EXPECT_EQ(e["sizes"]["sent"].asUInt64(), b.file.size());
    // gzip inflates back to the 2000 plain bytes, and no cipher comes after it, so the inflated
    // and plain sizes agree.
    EXPECT_EQ(e["sizes"]["inflated"].asUInt64(), 2000u);
    EXPECT_EQ(e["sizes"]["plain"].asUInt64(), 2000u);
    EXPECT_EQ(e["checks"]["md5"].asString(), "ok");
    EXPECT_EQ(e["checks"]["token"].asString(), "ok");
    EXPECT_EQ(e["checks"]["size"].asString(), "ok");
    EXPECT_EQ(e["answer"]["action"].asString(), "answer");
    EXPECT_EQ(e["answer"]["status"].asInt(), 200);
    EXPECT_EQ(e["answer"]["body"].asString(), "{\"offset\":0}");

    // The report file holds the same entry as one JSON line.
    const std::string line = TempDir::readAll(m_server.reportFile());
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    Json::Value fromFile;
    // The report file's single line must parse to an entry equal to the one returned by the report
    // request.
    ASSERT_TRUE(Json::Reader().parse(line, fromFile));
    EXPECT_EQ(fromFile, e);

    // Without a known key the token is reported, not judged.
    Json::Value control;
    // A null key leaves the server without a key, so it reports the token instead of judging it.
    control["key"] = Json::Value();
    ASSERT_TRUE(m_server.setFault(control));
    EXPECT_EQ(post(m_server.url(), makeBlock(s)).json["offset"].asInt(), 0);
    EXPECT_EQ(lastEntry()["checks"]["token"].asString(), "skipped");

    // Clearing the report starts the numbering again.
    EXPECT_EQ(m_server.exchange("DELETE", "/_report").status, 200);
    EXPECT_EQ(m_server.report()["count"].asInt(), 0);
}

TEST_F(UploadServerBlocks, TakesParallelUploadsKeepAliveAndLargeBodies)
{
    // Four workers, each with its own file and a kept-alive HTTP/1.1 connection.
    const std::size_t blockSize = 256 * 1024;
    std::vector<std::string> files;
    // The pattern seeds 20 to 23 give each worker different bytes, so a block written into the
    // wrong file would show.
    for (unsigned w = 0; w < 4; ++w)
        files.push_back(pattern(4 * blockSize, 20 + w));
    std::vector<std::thread> workers;
    // Each worker counts into its own slot, so the threads share no counter.
    std::vector<int> good(4, 0);
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            // One curl handle per worker, passed as reuse on every post, keeps that worker's
            // connection open across its four blocks.
            CurlHandle handle = newCurl();
            for (int i = 0; i < 4; ++i) {
                BlockSpec s;
                s.id = "worker" + std::to_string(w);
                s.plain = files[w].substr(i * blockSize, blockSize);
                s.offset = static_cast<long long>(i * blockSize);
                s.index = i;
                s.count = 4;
                Block b = makeBlock(s);
                // Without the Connection header, the HTTP/1.1 connection stays open for the next
                // block.
                b.headers.erase("Connection");
                PostOptions opt;
                opt.http10 = false;
                opt.reuse = handle.get();
                if (post(m_server.url(), b, opt).json["offset"].asInt64() == s.offset)
                    ++good[w];
            }
        });
    for (auto& t : workers)
        t.join();
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(good[w], 4);
        EXPECT_EQ(TempDir::readAll(m_server.storedFile("worker" + std::to_string(w))), files[w]);
    }

    BlockSpec big;
    big.id = "large";
    // A single 64 MiB block sent with blockMd5, so a large body must be taken whole and checked.
    big.plain = pattern(64u << 20, 7);
    big.blockMd5 = true;
    EXPECT_EQ(post(m_server.url(), makeBlock(big)).json["offset"].asInt(), 0);
    // EXPECT_TRUE on == is used instead of EXPECT_EQ so a failure does not print 64 MiB of text.
    EXPECT_TRUE(TempDir::readAll(m_server.storedFile("large")) == big.plain);
}

}  // namespace
