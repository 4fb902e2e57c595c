// Turns the file part of a block request back into the plain block and checks it against the
// header lines: blockMd5, the token, and the sizes at every stage.
#pragma once
#include <cstddef>

#include "ScratchBuffer.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class BlockRequest;

class BlockDecoder {
public:
    // key: the session key text when the server knows it. Without one, encrypted blocks are
    // decrypted with the empty key (what the sender uses when no key was configured) and the
    // token is not checked.
    BlockDecoder(const BlockRequest& req, std::optional<std::string> key);
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // Runs every step it can; returns true when all checks passed.
    bool decode();

    bool ok() const { return m_failures.empty(); }
    // Every failed check, joined with "; ".
    std::string message() const;

    // The plain block (valid while this object and the request live).
    std::string_view plain() const;
    std::size_t sentSize() const { return m_sent.size(); }
    std::size_t inflatedSize() const { return m_inflatedSize; }
    std::size_t plainSize() const { return m_plainSize; }
    const std::string& compression() const { return m_compression; }  // "none", "gzip", "zlib"
    const std::string& cipher() const { return m_cipher; }            // "none" or the algorithm
    // "ok", "bad", "absent", and for the token also "skipped" (no key known).
    const std::string& md5Check() const { return m_md5Check; }
    const std::string& tokenCheck() const { return m_tokenCheck; }
    const std::string& sizeCheck() const { return m_sizeCheck; }

private:
    void failure(std::string msg);
    bool sizeMatches(const char* header, std::size_t actual);
    void checkMd5();
    void checkToken();
    bool inflate();
    bool decrypt();

    const BlockRequest& m_req;
    std::optional<std::string> m_key;
    std::string_view m_sent;
    std::string_view m_stage;  // the bytes after the steps done so far
    std::string m_inflated;
    ScratchBuffer m_decrypted;
    std::size_t m_inflatedSize = 0;
    std::size_t m_plainSize = 0;
    bool m_plainKnown = false;
    std::string m_compression = "none";
    std::string m_cipher = "none";
    std::string m_md5Check = "absent";
    std::string m_tokenCheck = "absent";
    std::string m_sizeCheck = "ok";
    std::vector<std::string> m_failures;
};
