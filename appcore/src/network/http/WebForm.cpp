/*
 * Builds a multipart/form-data body by appending text and bytes to one string, m_body, through
 * put. Each part opens with "--", the boundary and CRLF, then its header lines, a blank line, its
 * content and a closing CRLF. addEnd writes the closing "--boundary--" line, so it must come last.
 * The boundary is taken from HttpHeader::boundary() at construction. A failed append sets m_good
 * to false, and from then on every put is skipped until clear().
 */
#include "network/http/WebForm.h"

#include "network/http/HttpContentType.h"
#include "network/http/HttpHeader.h"

#include <exception>

namespace {
const std::string kCrlf = "\r\n";
const std::string kOctetStream = "application/octet-stream";
}  // namespace

WebForm::WebForm()
    : m_frontier(HttpHeader::boundary())
{
}

void WebForm::put(const void* data, size_t len)
{
    // Skipping every write after a failure keeps later parts from landing after a gap in the body;
    // a zero length adds nothing.
    if (len == 0 || !m_good)
        return;
    try {
        m_body.append(static_cast<const char*>(data), len);
    } catch (const std::exception&) {
        m_good = false;  // std::bad_alloc or std::length_error: the body is incomplete
    }
}

WebForm& WebForm::addField(const std::string& name, const std::string& value)
{
    put("--" + m_frontier + kCrlf);
    put("Content-Disposition: form-data; name=\"" + name + "\"" + kCrlf);
    put(kCrlf);
    put(value);
    put(kCrlf);
    return *this;
}

WebForm& WebForm::addField(const std::string& name, int64_t value)
{
    // The number goes out as decimal text: 42 becomes the value "42".
    return addField(name, std::to_string(static_cast<long long>(value)));
}

WebForm& WebForm::filePart(const std::string& fileName, const std::string& type, const uint8_t* data, int64_t len,
                           const std::string& fieldName)
{
    partHead(fileName, type, fieldName);
    // A null pointer or a length of 0 or below leaves an empty part: its head followed at once by
    // the closing CRLF.
    if (data && len > 0)
        put(data, static_cast<size_t>(len));
    put(kCrlf);
    return *this;
}

void WebForm::partHead(const std::string& fileName, const std::string& type, const std::string& fieldName)
{
    put("--" + m_frontier + kCrlf);
    put("Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" + fileName + "\"" + kCrlf);
    put("Content-Type: " + type + kCrlf);
    put("Content-Transfer-Encoding: binary" + kCrlf);
    put(kCrlf);
}

WebForm& WebForm::addFileHead(const std::string& fileName, const std::string& fieldName)
{
    partHead(fileName, kOctetStream, fieldName);
    return *this;
}

std::string WebForm::fileTail() const
{
    // The CRLF ends the file's bytes as filePart's closing put does, and the end line follows:
    // with boundary "xyz" the tail is "\r\n--xyz--\r\n".
    return kCrlf + endLine();
}

std::string WebForm::endLine() const
{
    return "--" + m_frontier + "--" + kCrlf;
}

WebForm& WebForm::addFile(const std::string& fileName, const uint8_t* data, int64_t len, const std::string& fieldName)
{
    return filePart(fileName, HttpContentType().checkType(fileName), data, len, fieldName);
}

WebForm& WebForm::addFile(const std::string& fileName, const std::string& data, const std::string& fieldName)
{
    return addFile(fileName, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()),
                   fieldName);
}

WebForm& WebForm::addFile(const std::string& fileName, const boost::shared_array<uint8_t>& data, int64_t len,
                          const std::string& fieldName)
{
    return filePart(fileName, kOctetStream, data.get(), len, fieldName);
}

WebForm& WebForm::addFile(const std::string& fileName, const std::shared_ptr<CryptoPP::SecByteBlock>& data,
                          const std::string& fieldName)
{
    // An empty pointer gives a part with no bytes.
    const uint8_t* bytes = data ? data->data() : nullptr;
    const int64_t len = data ? static_cast<int64_t>(data->size()) : 0;
    return filePart(fileName, kOctetStream, bytes, len, fieldName);
}

WebForm& WebForm::addEnd()
{
    put(endLine());
    return *this;
}

const uint8_t* WebForm::getData() const
{
    return reinterpret_cast<const uint8_t*>(m_body.data());
}

int64_t WebForm::getLength() const
{
    return static_cast<int64_t>(m_body.size());
}

WebForm& WebForm::clear()
{
    m_body.clear();
    // The boundary stays as it was; only the body and the failure flag are reset.
    m_good = true;
    return *this;
}

WebForm& WebForm::setFrontier(const std::string& frontier)
{
    m_frontier = frontier;
    return *this;
}
