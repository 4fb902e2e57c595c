// Request header lines of one HTTP request, and the multipart boundary shared by the process.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// Lines are kept sorted by name (byte order) and go out in that order; one value per name.
// An empty value never produces a line, nor does a name or value that would break the line
// (a colon or blank in the name, CR or LF anywhere). Belongs to the thread that builds the request.
class HttpHeader {
public:
    HttpHeader();
    virtual ~HttpHeader() = default;

    // "---------------------------" and 13 random hex digits, made once per process.
    static const std::string& boundary();

    HttpHeader& addParam(const std::string& name, const std::string& value);
    HttpHeader& addParam(const std::string& name, int64_t value);
    HttpHeader& addParam(const std::string& name, const std::string& value, bool add);
    HttpHeader& addParam(const std::string& name, int64_t value, bool add);
    HttpHeader& addParam(const std::map<std::string, std::string>& params);
    // Adds the line only when no line of that name, in any letter case, is there yet.
    HttpHeader& addParamIfFree(const std::string& name, const std::string& value);
    HttpHeader& setCookie(const std::string& value);
    HttpHeader& setContentLength(int64_t length);
    HttpHeader& setRange(int64_t first, int64_t last);
    HttpHeader& delParam(const std::string& name);
    // Replaces only the stored type; the Content-Type line keeps its value.
    HttpHeader& setContentType(const std::string& type);

    const std::string& contentType() const { return m_contentType; }
    const std::map<std::string, std::string>& params() const { return m_params; }
    // Every line as "name: value" CRLF, in name order.
    std::string toString() const;

private:
    std::string m_contentType;
    std::string m_Authorization;
    std::map<std::string, std::string> m_params;
};
