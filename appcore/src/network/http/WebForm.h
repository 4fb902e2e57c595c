// A multipart/form-data body built in one contiguous memory buffer.
#pragma once
#include <boost/shared_array.hpp>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <memory>
#include <string>

// Names, file names and values are written byte for byte, without escaping. Every add appends
// and returns the form for chaining. Belongs to the thread that builds the request.
class WebForm {
public:
    WebForm();
    WebForm(const WebForm&) = delete;
    WebForm& operator=(const WebForm&) = delete;

    WebForm& addField(const std::string& name, const std::string& value);
    WebForm& addField(const std::string& name, int64_t value);
    // The part's Content-Type comes from the file name's extension.
    WebForm& addFile(const std::string& fileName, const uint8_t* data, int64_t len, const std::string& fieldName);
    WebForm& addFile(const std::string& fileName, const std::string& data, const std::string& fieldName);
    // These two always declare application/octet-stream.
    WebForm& addFile(const std::string& fileName, const boost::shared_array<uint8_t>& data, int64_t len,
                     const std::string& fieldName);
    WebForm& addFile(const std::string& fileName, const std::shared_ptr<CryptoPP::SecByteBlock>& data,
                     const std::string& fieldName);
    WebForm& addEnd();
    // For a file part whose bytes are sent from their own buffer: addFileHead writes what
    // addFile (octet-stream) writes before the bytes, and fileTail() is the text that follows
    // them up to the form's end, so head + bytes + tail is byte for byte the addFile/addEnd body.
    WebForm& addFileHead(const std::string& fileName, const std::string& fieldName);
    std::string fileTail() const;

    // Valid until the next add or clear.
    const uint8_t* getData() const;
    int64_t getLength() const;
    // False once a write could not get memory: the body is then incomplete and must not be sent.
    bool good() const { return m_good; }
    WebForm& clear();
    // Boundary for parts added from now on.
    WebForm& setFrontier(const std::string& frontier);

private:
    WebForm& filePart(const std::string& fileName, const std::string& type, const uint8_t* data, int64_t len,
                      const std::string& fieldName);
    void partHead(const std::string& fileName, const std::string& type, const std::string& fieldName);
    std::string endLine() const;
    void put(const void* data, size_t len);
    void put(const std::string& text) { put(text.data(), text.size()); }

    // A string, not a memory file: a block's form head is a few hundred bytes, and the file's
    // first write took a 64 KiB buffer for every block.
    std::string m_body;
    std::string m_frontier;
    bool m_good = true;
};
