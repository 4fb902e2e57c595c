/*
 * Maps file extensions to MIME types: the constructor loads a fixed table into a map per object,
 * getType looks an extension up exactly, and checkType cuts the extension out of a path's last
 * component first. Unknown or missing extensions give application/octet-stream.
 */
#include "network/http/HttpContentType.h"

#include <utility>

namespace {
const char* const kOctetStream = "application/octet-stream";
}  // namespace

HttpContentType::HttpContentType()
{
    // Each pair is an extension with its dot and a type; keys are lowercase, so ".JPG" matches
    // nothing.
    static const std::pair<const char*, const char*> table[] = {
        {".rp", "image/vnd.rn-realpix"},
        {".net", "image/pnetvue"},
        {".jfif", "image/jpeg"}, {".jpe", "image/jpeg"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".bmp", "application/x-bmp"},
        {".wbmp", "application/vnd.wap.wbmp"},
        {".ico", "image/x-icon"},
        {".tif", "image/tiff"}, {".tiff", "image/tiff"},
        {".gif", "image/gif"},
        {".fax", "image/fax"},
        {".wsc", "text/scriptlet"},
        {".wsdl", "text/xml"}, {".xdr", "text/xml"}, {".xml", "text/xml"}, {".xq", "text/xml"},
        {".xql", "text/xml"}, {".xquery", "text/xml"}, {".xsd", "text/xml"}, {".xsl", "text/xml"},
        {".xslt", "text/xml"}, {".vxml", "text/xml"}, {".tsd", "text/xml"},
        {".xhtml", "text/html"}, {".jsp", "text/html"}, {".html", "text/html"}, {".htm", "text/html"},
        {".wml", "text/vnd.wap.wml"},
        {".css", "text/css"},
        {".asp", "text/asp"},
        {".txt", "text/plain"},
        {".js", "text/x-javascript"},
        {".mp1", "audio/mp1"}, {".mp2", "audio/mp2"}, {".mp3", "audio/mp3"},
        {".mp4", "video/mpeg4"},
        {".mpeg", "video/mpg"},
        {".mpga", "video/n-mpeg"},
        {".mi", "video/mid"}, {".mid", "video/mid"}, {".midi", "video/mid"},
        {".mm", "video/x-pn-realaudio"}, {".ram", "video/x-pn-realaudio"},
        {".mnd", "video/x-musicnet-download"},
        {".mns", "video/x-musicnet-stream"},
        {".m2v", "video/x-mpeg"},
        {".la1", "video/x-liquid-file"},
        {".lavs", "video/x-liquid-secure"},
        {".lmsff", "video/x-la-lms"},
        {".ra", "video/vnd.rn-realaudio"},
        {".rpm", "video/x-pn-realaudio-plugin"},
        {".pls", "video/scpls"},
        {".snd", "video/basic"},
        {".wav", "video/wav"},
        {".wax", "video/x-ms-wax"},
        {".wam", "video/x-ms-wma"},
        {".m3u", "video/mpegurl"},
    };
    // emplace keeps the first value for a key, should an extension appear twice.
    for (const auto& e : table)
        m_types.emplace(e.first, e.second);
}

std::string HttpContentType::getType(const std::string& ext) const
{
    const auto it = m_types.find(ext);
    // Anything not in the table, the empty string included, falls back to the octet-stream type.
    return it == m_types.end() ? kOctetStream : it->second;
}

std::string HttpContentType::checkType(const std::string& path) const
{
    // Only the part after the last slash counts, so a dot in a folder name is never read as an
    // extension.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Example: "a/b.tar.gz" gives name "b.tar.gz" and looks up ".gz"; "a.d/readme" has no dot in
    // its name and gives octet-stream; "x/notes.txt" gets text/plain.
    if (dot == std::string::npos)
        return kOctetStream;
    return getType(name.substr(dot));
}
