// Block tokens for many records under one session key, as CryptTool::token makes them: the
// cipher is keyed once and each token only runs it (a folder's listing has one per file).
#pragma once
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

class AppConfig;
class FileData;

// One thread at a time. The texts are CryptTool(cfg).token's, byte for byte.
class TokenMaker {
public:
    // The settings are read now: the key, and whether tokens are on at all.
    explicit TokenMaker(const AppConfig* cfg);

    // The record's token for the action ("init" mixes in the local name, "block" the server
    // path), or "" when tokens are off.
    std::string token(const FileData& f, const std::string& action);

private:
    bool m_on = false;
    CryptoPP::SecByteBlock m_iv;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption m_cipher;
};
