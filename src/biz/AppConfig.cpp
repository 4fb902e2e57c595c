/*
 * Fills and queries one session's upload settings. The filter text becomes the extension list that
 * enableFile tests, the size limits answer fileSizeMax, and init takes the "security" and
 * "compress" parts of a command.
 */
#include "biz/AppConfig.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include "component/CryptTool.h"
#include "utils/JsonReader.h"

void AppConfig::setFilter(const std::string& filter)
{
    m_filter = filter;
    // With "*" the list is left untouched; otherwise split replaces it, so "jpg,png" gives {"jpg",
    // "png"}.
    if (filter != "*")
        boost::algorithm::split(m_exts, filter, boost::algorithm::is_any_of(","));
}

bool AppConfig::fileSizeMax(int64_t size) const
{
    // A limit of 0 or below is off; either active limit rejects, so custom 10 rejects size 11 even
    // under the large default.
    return (m_sizeLimit > 0 && size > m_sizeLimit) || (m_sizeLmtCustom > 0 && size > m_sizeLmtCustom);
}

bool AppConfig::enableFile(const std::string& text) const
{
    if (m_exts.empty())
        return true;
    // A plain case-blind suffix test: "jpg" admits "a.JPG" and also "ajpg".
    for (const std::string& ext : m_exts)
        if (boost::algorithm::iends_with(text, ext))
            return true;
    return false;
}

void AppConfig::init(Json::Value& config)
{
    Json::Value& sec = config["security"];
    if (!sec.isNull()) {
        // Only a key that arrived in this command is decoded; a stored one is already plain.
        std::string key;
        JsonReader(sec)
            .attr("encrypt", security.encrypt)
            .attr("token", security.token)
            .attr("key", key)
            .attr("algorithm", security.algorithm);
        // An empty or absent key leaves the stored m_key as it was.
        if (!key.empty())
            m_key = CryptTool().decode(key);
    }

    Json::Value& cpr = config["compress"];
    if (!cpr.isNull())
        JsonReader(cpr).attr("open", compress.open).attr("type", compress.type);
}
