/*
 * Parses an incoming request as a block upload: it splits the multipart body into plain fields and
 * one file part, then reads the id and block position header lines. parse must run before any
 * lookup, because header reads through the header list pointer that parse sets. fail keeps only
 * the first error while parse carries on, so every check still runs. Fields and the file point
 * into the parsed form.
 */
#include "BlockRequest.h"

#include "IncomingRequest.h"
#include "TextTools.h"

const std::vector<std::pair<std::string, std::string>> BlockRequest::kNoHeaders;

// Only the first failure is kept, so the error names the earliest problem. fail always returns
// false, so callers can return its result.
bool BlockRequest::fail(std::string msg)
{
    if (m_error.empty())
        m_error = std::move(msg);
    return false;
}

const std::string* BlockRequest::header(std::string_view name) const
{
    // The last line of a name wins, as on the sending side.
    for (auto it = m_headers->rbegin(); it != m_headers->rend(); ++it)
        if (TextTools::iequals(it->first, name))
            return &it->second;
    return nullptr;
}

std::string BlockRequest::headerOr(std::string_view name, const std::string& fallback) const
{
    const std::string* v = header(name);
    return v ? *v : fallback;
}

bool BlockRequest::flag(std::string_view name) const
{
    const std::string* v = header(name);
    // Only "true" counts, in any case and with surrounding spaces trimmed. A missing line or any
    // other text gives false.
    return v && TextTools::iequals(TextTools::trim(*v), "true");
}

// Names must match exactly and the first match wins. The pointer points into m_fields, which the
// next parse clears.
const std::string_view* BlockRequest::field(std::string_view name) const
{
    for (const auto& f : m_fields)
        if (f.first == name)
            return &f.second;
    return nullptr;
}

bool BlockRequest::number(std::string_view name, std::int64_t& out, bool required)
{
    const std::string* v = header(name);
    // A missing optional line leaves out untouched and is not an error.
    if (!v)
        return required ? fail("header line '" + std::string(name) + "' is missing") : true;
    // A negative value is refused just like text that is not a number.
    if (!TextTools::toInt64(*v, out) || out < 0)
        return fail("header line '" + std::string(name) + "' is not a non-negative number: '" + *v + "'");
    return true;
}

bool BlockRequest::parse(const IncomingRequest& req)
{
    m_headers = &req.headers;
    m_error.clear();
    m_file = nullptr;
    m_fields.clear();

    const std::string boundary = MultipartForm::boundaryOf(headerOr("Content-Type"));
    if (boundary.empty())
        fail("Content-Type is not multipart/form-data with a boundary");
    else if (!m_form.parse(req.body, boundary))
        fail(m_form.error());
    else {
        for (const auto& p : m_form.parts())
            if (!p.hasFilename)
                m_fields.emplace_back(p.name, p.data);
        m_file = m_form.filePart();
        if (!m_file)
            fail("the form has no file part");
    }

    m_id = headerOr("id");
    if (m_id.empty())
        fail("header line 'id' is missing");
    number("blockOffset", m_blockOffset, true);
    number("blockSize", m_blockSize, true);
    std::int64_t index = 0;
    // blockIndex is optional, and checking header first keeps a missing line from failing. The
    // header counts from 1 and the stored index from 0, so blockIndex 3 is stored as 2. The upper
    // bound of 2^30 keeps index - 1 within an int.
    if (header("blockIndex") && number("blockIndex", index, false)) {
        if (index < 1 || index > (1ll << 30))
            fail("header line 'blockIndex' counts from 1, not '" + headerOr("blockIndex") + "'");
        else
            m_blockIndex = static_cast<int>(index - 1);
    }
    return m_error.empty();
}
