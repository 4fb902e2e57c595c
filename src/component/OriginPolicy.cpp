#include "component/OriginPolicy.h"

#include <regex>

#include <QCoreApplication>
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
    return origin.empty() || originListed(origin) || loopbackPagePort(origin) != 0;
}

bool OriginPolicy::originListed(const std::string& origin) const
{
    if (m_any)
        return true;
    const std::string o = normalise(origin);
    for (const std::string& e : m_extra)
        if (e == o)
            return true;
    return false;
}

int OriginPolicy::loopbackPagePort(const std::string& origin)
{
    static const std::regex local("^(https?)://(localhost|127\\.0\\.0\\.1|\\[::1\\])(:([0-9]{1,5}))?$");
    std::smatch m;
    const std::string o = normalise(origin);
    if (!std::regex_match(o, m, local))
        return 0;
    if (!m[4].matched)
        return m[1] == "https" ? 443 : 80;
    const long port = std::stol(m[4].str());
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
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
    std::string text =
        QCoreApplication::translate("OriginPolicy", "this user's pages on http(s)://localhost, 127.0.0.1 and [::1]").toStdString();
    for (const std::string& e : m_extra)
        text += ", " + e;
    return text;
}
