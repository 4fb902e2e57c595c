// The Debian package of this build folder, made by cpack in a temporary folder, and its parts.
#pragma once
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "RunProgram.h"
#include "TempDir.h"

class BuiltPackage {
public:
    // Runs cpack on the build folder's package description; the package lands in a folder of
    // its own, so parallel test runs never share one.
    BuiltPackage()
    {
        m_cpack = runProgram(CPACK_BIN, {"-G", "DEB", "--config", CPACK_CONFIG, "-B", m_dir.path()}, {}, 240000);
        for (const auto& entry : boost::filesystem::directory_iterator(m_dir.path()))
            if (entry.path().extension() == ".deb")
                m_deb = entry.path().string();
    }
    BuiltPackage(const BuiltPackage&) = delete;
    BuiltPackage& operator=(const BuiltPackage&) = delete;

    bool built() const { return m_cpack.status == 0 && !m_deb.empty(); }
    std::string cpackLog() const { return m_cpack.out + m_cpack.err; }
    const std::string& deb() const { return m_deb; }

    // A field of the control file, e.g. "Depends"; "" when absent.
    std::string field(const std::string& name) const
    {
        std::string value = runProgram("dpkg-deb", {"--field", m_deb, name}).out;
        boost::algorithm::trim(value);
        return value;
    }
    // A control member such as "conffiles", as text.
    std::string controlFile(const std::string& name) const
    {
        return runProgram("dpkg-deb", {"--info", m_deb, name}).out;
    }
    // The package's files unpacked (on first use) into a private folder; returns that folder.
    const std::string& root()
    {
        if (m_root.empty()) {
            const std::string root = m_dir.file("root");
            if (runProgram("dpkg-deb", {"--extract", m_deb, root}).status == 0)
                m_root = root;
        }
        return m_root;
    }
    // Every path of the package, absolute, folders included, sorted.
    std::vector<std::string> paths(bool withFolders)
    {
        std::vector<std::string> result;
        const boost::filesystem::path top(root());
        if (top.empty())
            return result;
        for (auto it = boost::filesystem::recursive_directory_iterator(top);
             it != boost::filesystem::recursive_directory_iterator(); ++it) {
            if (!withFolders && boost::filesystem::is_directory(it->symlink_status()))
                continue;
            result.push_back("/" + it->path().lexically_relative(top).string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    TempDir m_dir;
    ProgramOutput m_cpack;
    std::string m_deb;
    std::string m_root;
};
