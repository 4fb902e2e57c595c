// Block encryption by algorithm name and block tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sm4.h>

#include "biz/AppConfig.h"
#include "component/CryptTool.h"
#include "component/TokenMaker.h"
#include "model/FileData.h"

namespace {

// Builds the expected cipher text with Crypto++ directly, passing the whole input through the
// given mode object with PKCS padding, so the result is a whole number of 16-byte blocks.
template <typename Mode>
std::string reference(Mode mode, const std::string& plain)
{
    std::string out;
    CryptoPP::StringSource(plain, true,
                           new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(out),
                                                                    CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return out;
}

}  // namespace

TEST(CryptTool, AlgorithmsByName)
{
    AppConfig cfg;
    cfg.m_key = "0123456789abcdef";
    // The 16 characters of the key serve as the key bytes for every mode and, in the CBC modes, as
    // the IV too.
    const auto* k = reinterpret_cast<const CryptoPP::byte*>(cfg.m_key.data());
    const std::string plain = "block bytes that span more than one cipher block";

    CryptoPP::ECB_Mode<CryptoPP::SM4>::Encryption sm4ecb(k, 16);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aesecb(k, 16);
    CryptoPP::CBC_Mode<CryptoPP::SM4>::Encryption sm4cbc(k, 16, k);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aescbc(k, 16, k);
    // The table shows how names are read. Case does not matter, "/" and "-" both separate, and
    // "sm4" alone means SM4-CBC. An empty or unknown name such as "des" falls back to AES-CBC.
    const struct {
        const char* algorithm;
        std::string expected;
    } cases[] = {
        {"sm4/ecb", reference(sm4ecb, plain)}, {"AES/ECB", reference(aesecb, plain)},
        {"sm4", reference(sm4cbc, plain)},     {"SM4/CBC", reference(sm4cbc, plain)},
        {"aes-cbc", reference(aescbc, plain)}, {"", reference(aescbc, plain)},
        {"des", reference(aescbc, plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        // Each case changes the shared config and then makes a new CryptTool over it.
        cfg.security.algorithm = c.algorithm;
        auto out = CryptTool(&cfg).encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int32_t>(plain.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data()), out->size()), c.expected);
    }
}

TEST(CryptTool, PaddedLengths)
{
    AppConfig cfg;
    const std::string big(131072, 'x');
    // PKCS padding adds 1 to 16 bytes. Five bytes pad to 16, a whole block of 16 gains a full
    // padding block and becomes 32, and 131072 bytes become 131088.
    for (const auto& c : {std::make_pair(5, 16), std::make_pair(16, 32), std::make_pair(131072, 131088)}) {
        auto out = CryptTool(&cfg).encode(reinterpret_cast<const unsigned char*>(big.data()), c.first);
        EXPECT_EQ(static_cast<int>(out->size()), c.second);
    }
}

TEST(CryptTool, TokensPerAction)
{
    AppConfig cfg;
    cfg.m_key = "12345678";
    auto f = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
    f->m_nameLoc = "a.txt";
    f->m_pathSvr = "/srv/a.txt";
    CryptTool tool(&cfg);
    // The tool is made while security.token is off and still gives tokens once the flag is set on
    // the config it points to, so the flag is read when the token is made.
    EXPECT_EQ(tool.token(f, "init"), "");
    cfg.security.token = true;
    const std::string init = tool.token(f, "init"), block = tool.token(f, "block");
    // Each token the test checks is 44 characters. Different actions give different tokens, and a
    // second tool over the same config gives the same token for the same record and action.
    EXPECT_EQ(init.size(), 44u);
    EXPECT_NE(init, block);
    EXPECT_EQ(block, CryptTool(&cfg).token(f, "block"));
}

// The tokens of a folder's listing come from a cipher keyed once: they must be the tool's.
TEST(CryptTool, TokensMadeWithAKeptCipherAreTheTools)
{
    // The keys are a short one, an empty one, one longer than 16 bytes and one with a NUL byte
    // inside, so the kept cipher must be keyed exactly as a new tool keys its own.
    for (const std::string& key : std::vector<std::string>{"12345678", "", "0123456789abcdefXYZ", std::string("ke\0y", 4)}) {
        SCOPED_TRACE(key);
        AppConfig cfg;
        cfg.m_key = key;
        cfg.security.token = true;
        auto f = FileData::build(std::make_shared<const AppConfig>(cfg), nullptr);
        // One maker serves every record and action below, while the tool it is compared with is
        // made anew for each call.
        TokenMaker maker(&cfg);
        // Several records in turn: each token starts from the IV again.
        for (const char* name : {"a.txt", "caf\xc3\xa9.txt", ""}) {
            f->m_nameLoc = name;
            f->m_pathSvr = std::string("/srv/") + name;
            for (const char* action : {"init", "block", "other"})
                EXPECT_EQ(maker.token(*f, action), CryptTool(&cfg).token(f, action)) << name << " " << action;
        }
    }
    // A maker over a config with token off, or over no config at all, gives empty tokens even for
    // a default FileData.
    AppConfig off;
    off.m_key = "12345678";
    EXPECT_EQ(TokenMaker(&off).token(FileData(), "init"), "");
    EXPECT_EQ(TokenMaker(nullptr).token(FileData(), "init"), "");
}

TEST(CryptTool, PageKeyRoundTrip)
{
    // A default-made CryptTool has no config and works on strings. Text from encode goes back
    // through decode, and an empty text decodes to empty.
    const CryptTool page;
    EXPECT_EQ(page.decode(page.encode("session-key")), "session-key");
    EXPECT_EQ(page.decode(""), "");
    EXPECT_ANY_THROW(page.decode("AAAAAAAAAAAAAA=="));  // 10 bytes: not whole blocks
}
