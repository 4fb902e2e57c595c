#include "network/http/HttpHeader.h"

#include <boost/algorithm/string/predicate.hpp>

#include "utils/GuidTool.h"

namespace {
// A name or value that could end the line early would let one field forge others.
bool lineSafe(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos)
        return false;
    return value.find_first_of("\r\n") == std::string::npos;
}

std::string lld(int64_t v)
{
    return std::to_string(static_cast<long long>(v));
}
}  // namespace

const std::string& HttpHeader::boundary()
{
    // Made on first use rather than during static initialisation, so no order of static
    // constructors can see it empty; after that it is fixed for the life of the process.
    static const std::string m_boundary = std::string(27, '-') + GuidTool::create(true).substr(0, 13);
    return m_boundary;
}

HttpHeader::HttpHeader()
    : m_contentType("multipart/form-data")
{
    m_params["Content-Type"] = "multipart/form-data; boundary=" + boundary();
    m_params["Accept"] = "*/*";
}

HttpHeader& HttpHeader::addParam(const std::string& name, const std::string& value)
{
    // An empty value would make libcurl drop a line of its own instead of sending ours.
    if (!value.empty() && lineSafe(name, value))
        m_params[name] = value;
    return *this;
}

HttpHeader& HttpHeader::addParam(const std::string& name, int64_t value)
{
    return addParam(name, lld(value));
}

HttpHeader& HttpHeader::addParam(const std::string& name, const std::string& value, bool add)
{
    return add ? addParam(name, value) : *this;
}

HttpHeader& HttpHeader::addParam(const std::string& name, int64_t value, bool add)
{
    return add ? addParam(name, value) : *this;
}

HttpHeader& HttpHeader::addParam(const std::map<std::string, std::string>& params)
{
    for (const auto& kv : params)
        addParam(kv.first, kv.second);
    return *this;
}

HttpHeader& HttpHeader::addParamIfFree(const std::string& name, const std::string& value)
{
    for (const auto& kv : m_params)
        if (boost::algorithm::iequals(kv.first, name))
            return *this;
    return addParam(name, value);
}

HttpHeader& HttpHeader::setCookie(const std::string& value)
{
    return addParam("Cookie", value);
}

HttpHeader& HttpHeader::setContentLength(int64_t length)
{
    return addParam("Content-Length", length);
}

HttpHeader& HttpHeader::setRange(int64_t first, int64_t last)
{
    return addParam("Range", "bytes=" + lld(first) + "-" + lld(last));
}

HttpHeader& HttpHeader::delParam(const std::string& name)
{
    m_params.erase(name);
    return *this;
}

HttpHeader& HttpHeader::setContentType(const std::string& type)
{
    m_contentType = type;
    return *this;
}

std::string HttpHeader::toString() const
{
    std::string out;
    for (const auto& kv : m_params)
        out += kv.first + ": " + kv.second + "\r\n";
    return out;
}
