#include "component/OriginPolicy.h"

#include <regex>

#include <boost/algorithm/string/case_conv.hpp>

namespace {

std::string normalise(std::string origin)
{
    boost::algorithm::to_lower(origin);
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

}  // namespace

OriginPolicy::OriginPolicy(std::vector<std::string> extra)
{
    for (std::string& o : extra) {
        if (o == "*")
            m_any = true;
        else
            m_extra.push_back(normalise(o));
    }
}

bool OriginPolicy::originAllowed(const std::string& origin) const
{
    if (origin.empty() || m_any)
        return true;
    static const std::regex local("^https?://(localhost|127\\.0\\.0\\.1|\\[::1\\])(:[0-9]{1,5})?$");
    const std::string o = normalise(origin);
    if (std::regex_match(o, local))
        return true;
    for (const std::string& e : m_extra)
        if (e == o)
            return true;
    return false;
}

bool OriginPolicy::hostAllowed(const std::string& host)
{
    static const std::regex local("^(localhost|127\\.0\\.0\\.1|\\[::1\\])(:[0-9]{1,5})?$");
    return std::regex_match(boost::algorithm::to_lower_copy(host), local);
}

std::string OriginPolicy::describe() const
{
    if (m_any)
        return "*";
    std::string text = "http(s)://localhost, http(s)://127.0.0.1";
    for (const std::string& e : m_extra)
        text += ", " + e;
    return text;
}
