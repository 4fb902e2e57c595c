// Splits a multipart/form-data body into its parts without copying the part contents.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FormPart {
    std::string name;         // from Content-Disposition
    std::string filename;     // empty for a text field
    bool hasFilename = false;
    std::string contentType;  // the part's Content-Type line, empty when absent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view data;    // points into the body given to parse()
};

class MultipartForm {
public:
    // The boundary parameter of a Content-Type value; empty when it is not multipart or has none.
    static std::string boundaryOf(std::string_view contentType);

    // False (with error()) when the body does not follow the boundary layout.
    bool parse(std::string_view body, std::string_view boundary);

    const std::vector<FormPart>& parts() const { return m_parts; }
    // The part named "file", else the first part with a file name; null when there is none.
    const FormPart* filePart() const;
    const std::string& error() const { return m_error; }

private:
    bool fail(std::string msg);
    std::vector<FormPart> m_parts;
    std::string m_error;
};
