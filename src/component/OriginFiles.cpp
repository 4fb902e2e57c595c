// Reading the origins files and naming them in a refusal.
#include "component/OriginFiles.h"

#include <cstdlib>
#include <fstream>
#include <istream>

#include <QCoreApplication>
#include <boost/algorithm/string/trim.hpp>

namespace {

std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    // The XDG rules ignore a relative path; it would depend on the folder the agent starts in.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

OriginFiles::OriginFiles(std::string systemPath)
{
    m_paths.push_back(std::move(systemPath));
    std::string user = userFile();
    if (!user.empty())
        m_paths.push_back(std::move(user));
}

std::string OriginFiles::userFile()
{
    std::string base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = absoluteEnv("HOME");
        if (home.empty())
            return {};
        base = home + "/.config";
    }
    return base + "/upload-agent/origins";
}

std::vector<std::string> OriginFiles::parse(std::istream& in)
{
    std::vector<std::string> origins;
    std::string line;
    while (std::getline(in, line)) {
        // No origin holds a "#", so a comment may also follow an origin on its line.
        const std::string::size_type hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        boost::algorithm::trim(line);  // also the "\r" of a file saved with CRLF line ends
        if (!line.empty())
            origins.push_back(line);
    }
    return origins;
}

std::vector<std::string> OriginFiles::read() const
{
    std::vector<std::string> origins;
    for (const std::string& path : m_paths) {
        std::ifstream in(path);
        if (!in)
            continue;
        for (std::string& o : parse(in))
            origins.push_back(std::move(o));
    }
    return origins;
}

std::string OriginFiles::whereToAdd() const
{
    // The user's own file first: it needs no administrator.
    QString files;
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
        files = it == m_paths.rbegin() ? QString::fromStdString(*it)
                                       : QCoreApplication::translate("OriginFiles", "%1 or %2").arg(files, QString::fromStdString(*it));
    return QCoreApplication::translate("OriginFiles", "to allow it, add the argument origins= or write it to %1")
        .arg(files)
        .toStdString();
}
