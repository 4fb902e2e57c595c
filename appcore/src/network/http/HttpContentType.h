// MIME type of a form's file part, chosen by the file name's extension.
#pragma once
#include <map>
#include <string>

class HttpContentType {
public:
    HttpContentType();

    // ext with its leading dot, matched exactly (case-sensitive).
    std::string getType(const std::string& ext) const;
    // Looks up the extension of the last path component ("" when it has none).
    std::string checkType(const std::string& path) const;

private:
    std::map<std::string, std::string> m_types;
};
