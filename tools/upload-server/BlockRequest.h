// The protocol view of one block upload: header lines, form fields and the file part.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MultipartForm.h"

struct IncomingRequest;

class BlockRequest {
public:
    BlockRequest() = default;
    // The file part pointer refers into this object's own form.
    BlockRequest(const BlockRequest&) = delete;
    BlockRequest& operator=(const BlockRequest&) = delete;

    // Reads the header lines and splits the multipart body. False (with error()) when the
    // body is no multipart form, has no file part, or a protocol number is missing or bad.
    // The request must outlive this object: the parts point into its body.
    bool parse(const IncomingRequest& req);
    const std::string& error() const { return m_error; }

    // Header names compare without regard to case; null when the line is absent.
    const std::string* header(std::string_view name) const;
    std::string headerOr(std::string_view name, const std::string& fallback = {}) const;
    // "true" without regard to case.
    bool flag(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return *m_headers; }

    const MultipartForm& form() const { return m_form; }
    // The file part; only when hasFile().
    bool hasFile() const { return m_file != nullptr; }
    const FormPart& file() const { return *m_file; }
    // A text field of the form; null when absent.
    const std::string_view* field(std::string_view name) const;

    const std::string& id() const { return m_id; }
    std::int64_t blockOffset() const { return m_blockOffset; }
    std::int64_t blockSize() const { return m_blockSize; }
    // Counted from 0 here (the header counts from 1); -1 when the line is absent.
    int blockIndex() const { return m_blockIndex; }

private:
    bool fail(std::string msg);
    bool number(std::string_view name, std::int64_t& out, bool required);
    // The request's own lines (it outlives this object), not a copy of them.
    const std::vector<std::pair<std::string, std::string>>* m_headers = &kNoHeaders;
    static const std::vector<std::pair<std::string, std::string>> kNoHeaders;
    std::vector<std::pair<std::string, std::string_view>> m_fields;
    MultipartForm m_form;
    const FormPart* m_file = nullptr;
    std::string m_error;
    std::string m_id;
    std::int64_t m_blockOffset = -1;
    std::int64_t m_blockSize = -1;
    int m_blockIndex = -1;
};
