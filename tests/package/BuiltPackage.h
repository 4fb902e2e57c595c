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
    // The package the test run's fixture made, when it is newer than the program it holds;
    // otherwise cpack runs on the build folder's package description, into a folder of its
    // own, so parallel test runs never share one.
    BuiltPackage()
    {
        m_deb = debIn(PACKAGE_TEST_DIR);
        if (!m_deb.empty() && boost::filesystem::last_write_time(m_deb) >= boost::filesystem::last_write_time(AGENT_BIN)) {
            m_cpack.status = 0;
            return;
        }
        m_cpack = runProgram(CPACK_BIN, {"-G", "DEB", "--config", CPACK_CONFIG, "-B", m_dir.path()}, {}, 240000);
        m_deb = debIn(m_dir.path());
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
    static std::string debIn(const std::string& folder)
    {
        boost::system::error_code ec;
        for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".deb")
                return it->path().string();
        return std::string();
    }

    TempDir m_dir;
    ProgramOutput m_cpack;
    std::string m_deb;
    std::string m_root;
};
