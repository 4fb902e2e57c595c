/*
 * Parses a multipart/form-data body. boundaryOf takes the boundary from a Content-Type value.
 * parse walks the body one delimiter at a time, storing each part's headers and a view of its data
 * in m_parts. filePart then picks the uploaded file from those parts. Part data are views into the
 * body given to parse, so that body must outlive the parts; each parse starts by clearing the
 * previous result, and on failure the parts already read stay in m_parts beside error().
 */
#include "MultipartForm.h"

#include <cstring>

#include "TextTools.h"

namespace {

// glibc's memmem is much faster than a naive search over megabytes of block data.
std::size_t findBytes(std::string_view hay, std::string_view needle, std::size_t from)
{
    // A start past the end finds nothing; a start exactly at the end searches an empty range.
    if (from > hay.size())
        return std::string_view::npos;
    const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

// Reads a parameter such as name="file" from a header value; quotes are optional.
bool paramOf(std::string_view value, std::string_view param, std::string& out)
{
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t semi = value.find(';', pos);
        // A quoted value may hold a semicolon; skip over quotes when looking for the end.
        std::size_t q = value.find('"', pos);
        // Example with value `form-data; name="a;b"`: the second item's first ';' sits inside the
        // quotes, before which a quote opens, so the end moves to the first ';' after the closing
        // quote, here none, and name yields a;b.
        if (q != std::string_view::npos && q < semi) {
            const std::size_t q2 = value.find('"', q + 1);
            semi = q2 == std::string_view::npos ? std::string_view::npos : value.find(';', q2);
        }
        std::string_view item = value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        item = TextTools::trim(item);
        const std::size_t eq = item.find('=');
        // Parameter names match case-insensitively and the first match wins; an item without '='
        // is skipped.
        if (eq != std::string_view::npos && TextTools::iequals(TextTools::trim(item.substr(0, eq)), param)) {
            std::string_view v = TextTools::trim(item.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            out.assign(v);
            return true;
        }
        if (semi == std::string_view::npos)
            break;
        pos = semi + 1;
    }
    return false;
}

}  // namespace

std::string MultipartForm::boundaryOf(std::string_view contentType)
{
    // Only the media type before the first ';' is compared, so parameters never affect the type
    // check.
    const std::string_view type = TextTools::trim(contentType.substr(0, contentType.find(';')));
    if (!TextTools::iequals(type, "multipart/form-data"))
        return {};
    std::string b;
    paramOf(contentType, "boundary", b);
    return b;
}

bool MultipartForm::fail(std::string msg)
{
    m_error = std::move(msg);
    return false;
}

bool MultipartForm::parse(std::string_view body, std::string_view boundary)
{
    m_parts.clear();
    m_error.clear();
    if (boundary.empty())
        return fail("no multipart boundary");
    const std::string dash = "--" + std::string(boundary);
    // Inside the body a delimiter is CRLF plus "--" plus the boundary; only the very first one may
    // lack the CRLF, when the body opens with it.
    const std::string delim = "\r\n" + dash;

    // The first delimiter may open the body directly or follow a preamble.
    std::size_t pos;
    if (body.compare(0, dash.size(), dash) == 0)
        pos = dash.size();
    else {
        pos = findBytes(body, delim, 0);
        if (pos == std::string_view::npos)
            return fail("multipart boundary not found in the body");
        pos += delim.size();
    }
    for (;;) {
        // After a delimiter: "--" closes the form, otherwise CRLF starts a part.
        if (body.compare(pos, 2, "--") == 0)
            return true;
        // Spaces and tabs after a delimiter are allowed before its line ends.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.compare(pos, 2, "\r\n") != 0)
            return fail("malformed multipart delimiter line");
        pos += 2;

        const std::size_t headEnd = findBytes(body, "\r\n\r\n", pos);
        // A CRLF straight after the delimiter line means a part with no headers, whose data begin
        // right after it.
        const bool noHeaders = body.compare(pos, 2, "\r\n") == 0;
        if (headEnd == std::string_view::npos && !noHeaders)
            return fail("multipart part without end of headers");
        FormPart part;
        std::size_t dataStart;
        if (noHeaders) {
            dataStart = pos + 2;
        } else {
            // Lines are split on CRLF; a line without a colon is ignored, and other headers are
            // kept in order alongside the parsed fields.
            std::string_view head = body.substr(pos, headEnd - pos);
            while (!head.empty()) {
                const std::size_t eol = head.find("\r\n");
                const std::string_view line = head.substr(0, eol);
                const std::size_t colon = line.find(':');
                if (colon != std::string_view::npos) {
                    std::string name(TextTools::trim(line.substr(0, colon)));
                    std::string value(TextTools::trim(line.substr(colon + 1)));
                    if (TextTools::iequals(name, "Content-Disposition")) {
                        paramOf(value, "name", part.name);
                        // hasFilename is set even for filename="", so a file field with an empty
                        // name still counts as a file.
                        part.hasFilename = paramOf(value, "filename", part.filename);
                    } else if (TextTools::iequals(name, "Content-Type")) {
                        part.contentType = value;
                    }
                    part.headers.emplace_back(std::move(name), std::move(value));
                }
                if (eol == std::string_view::npos)
                    break;
                head.remove_prefix(eol + 2);
            }
            dataStart = headEnd + 4;
        }
        // The CRLF before the next delimiter belongs to the delimiter, so it is not part of the
        // data.
        const std::size_t next = findBytes(body, delim, dataStart);
        if (next == std::string_view::npos)
            return fail("multipart part '" + part.name + "' is not closed by the boundary");
        part.data = body.substr(dataStart, next - dataStart);
        m_parts.push_back(std::move(part));
        pos = next + delim.size();
        // A delimiter must be followed by "--" or a new part; hitting the end here means the
        // closing marker is missing.
        if (pos >= body.size())
            return fail("multipart body ends without the closing boundary");
    }
}

// A part named "file" is preferred; otherwise the first part that has a file name is returned.
const FormPart* MultipartForm::filePart() const
{
    for (const auto& p : m_parts)
        if (p.hasFilename && p.name == "file")
            return &p;
    for (const auto& p : m_parts)
        if (p.hasFilename)
            return &p;
    return nullptr;
}
