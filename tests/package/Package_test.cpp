// The Debian package: its contents, its dependencies, lintian's verdict, and a real install.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

#include "AgentProcess.h"
#include "AgentVersion.h"
#include "BuiltPackage.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "WsClient.h"
#include "utils/HelpText.h"

namespace {

using Paths = std::vector<std::string>;

const char* const kPackage = "upload-agent";

// Width and height from a PNG's header, "WxH"; "" when the file is no PNG.
std::string pngSize(const std::string& path)
{
    const std::string bytes = TempDir::readAll(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {};
    auto word = [&bytes](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return std::to_string(word(16)) + "x" + std::to_string(word(20));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True when the package is installed here, even if only its configuration files are left.
bool dpkgHasIt()
{
    // The second letter of the abbreviated status is "n" for not installed.
    const std::string status =
        runProgram("dpkg-query", {"--show", "--showformat=${db:Status-Abbrev}", kPackage}).out;
    return status.size() >= 2 && status[1] != 'n';
}

const std::vector<std::string> kAptEnv{"DEBIAN_FRONTEND=noninteractive"};

// apt-get waiting for the package manager's lock if another install holds it.
ProgramOutput aptGet(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-y", "-q", "-o", "DPkg::Lock::Timeout=240"});
    return runProgram("apt-get", args, kAptEnv, 280000);
}

// Purges the package on every way out of the install test, failures included.
class PurgeOnExit {
public:
    PurgeOnExit() = default;
    ~PurgeOnExit()
    {
        if (dpkgHasIt())
            aptGet({"remove", "--purge", kPackage});
    }
    PurgeOnExit(const PurgeOnExit&) = delete;
    PurgeOnExit& operator=(const PurgeOnExit&) = delete;
};

}  // namespace

// cpack runs once per test process: ctest starts every test in a process of its own, and a run
// of the whole executable shares one package.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_package = std::make_unique<BuiltPackage>(); }
    static void TearDownTestSuite() { s_package.reset(); }
    void SetUp() override { ASSERT_TRUE(s_package->built()) << s_package->cpackLog(); }

    static BuiltPackage& pkg() { return *s_package; }

private:
    static std::unique_ptr<BuiltPackage> s_package;
};

std::unique_ptr<BuiltPackage> Package::s_package;

TEST_F(Package, UnpackedProgramAnswersHelpAndVersion)
{
    const std::string agent = pkg().root() + "/usr/bin/upload-agent";
    ASSERT_TRUE(boost::filesystem::exists(agent));
    struct Row {
        const char* arg;
        std::string expected;
    };
    const Row rows[] = {
        {"--help", HelpText::usage()},
        {"--version", HelpText::version()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        const TempDir tmp;
        // A Qt application cannot start on this platform, and the guard would be made in TMPDIR:
        // an answer with status 0 and an empty TMPDIR shows that neither was tried.
        const ProgramOutput run =
            runProgram(agent, {"port=" + std::to_string(freePort()), row.arg},
                       {"QT_QPA_PLATFORM=no-such-platform", "TMPDIR=" + tmp.path(), "XDG_RUNTIME_DIR=" + tmp.path()},
                       10000);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.expected);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(boost::filesystem::is_empty(tmp.path()));
    }
    // The package's version is the program's, with the packaging revision after a dash.
    EXPECT_EQ(pkg().field("Version"), std::string(UPLOAD_AGENT_VERSION) + "-1");
}

TEST_F(Package, HoldsTheDesktopProgramAndNothingElse)
{
    const std::string root = pkg().root();
    const Paths files = pkg().paths(false);
    // The scalable icon and the sizes rendered from it, each PNG filed under its real size.
    const std::string icons = "/usr/share/icons/hicolor/";
    Paths expected{
        "/etc/upload-agent/origins",
        "/etc/xdg/autostart/upload-agent.desktop",
        "/usr/bin/upload-agent",
        "/usr/share/applications/upload-agent.desktop",
        "/usr/share/doc/upload-agent/changelog.Debian.gz",
        "/usr/share/doc/upload-agent/copyright",
        icons + "scalable/apps/upload-agent.svg",
        "/usr/share/man/man1/upload-agent.1.gz",
    };
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        expected.push_back(icons + dir + "/apps/upload-agent.png");
        EXPECT_EQ(pngSize(root + icons + dir + "/apps/upload-agent.png"), dir);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(contains(TempDir::readAll(root + icons + "scalable/apps/upload-agent.svg"), "<svg"));
    // Nothing else: not the reference upload server, no tests, no libraries.
    EXPECT_EQ(files, expected);
    EXPECT_EQ(pkg().controlFile("conffiles"), "/etc/upload-agent/origins\n/etc/xdg/autostart/upload-agent.desktop\n");

    const std::string kind = runProgram("file", {"--brief", root + "/usr/bin/upload-agent"}).out;
    EXPECT_TRUE(contains(kind, "ELF")) << kind;
    EXPECT_TRUE(contains(kind, ", stripped")) << kind;

    for (const char* entry : {"/usr/share/applications/upload-agent.desktop", "/etc/xdg/autostart/upload-agent.desktop"}) {
        SCOPED_TRACE(entry);
        const std::string text = TempDir::readAll(root + entry);
        for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=upload-agent\n", "\nIcon=upload-agent\n"})
            EXPECT_TRUE(contains(text, line)) << line;
    }
}

TEST_F(Package, ManPageDocumentsWhatHelpDoes)
{
    const ProgramOutput page = runProgram("gzip", {"-dc", pkg().root() + "/usr/share/man/man1/upload-agent.1.gz"});
    ASSERT_EQ(page.status, 0) << page.err;
    // The version is the program's, from project().
    const std::string version = std::string("\"upload-agent ") + UPLOAD_AGENT_VERSION + "\"";
    for (const std::string& part : {std::string(".TH UPLOAD-AGENT 1"), version, std::string("port="), std::string("origins="),
                                   std::string("tls-insecure"), std::string("\\-\\-help"), std::string("\\-\\-version"),
                                   std::string("\\-\\-verbose"), std::string("upload-agent/agent.log"),
                                   std::string("UPLOAD_AGENT_PAGE_KEY"), std::string("/etc/upload-agent/origins"),
                                   std::string("upload-agent/origins")}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(contains(page.out, part));
    }
}

TEST_F(Package, DependsOnRunTimeLibrariesOnly)
{
    const std::string depends = pkg().field("Depends");
    std::vector<std::string> alternatives;
    boost::algorithm::split(alternatives, depends, [](char c) { return c == ',' || c == '|'; });
    std::set<std::string> names;
    for (std::string& a : alternatives) {
        boost::algorithm::trim(a);
        names.insert(a.substr(0, a.find_first_of(" (")));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_FALSE(boost::algorithm::ends_with(name, "-dev"));
    }
    // Found by dpkg-shlibdeps in the binary, so the libraries it links are there.
    for (const char* lib : {"libc6", "libqt5widgets5", "libcurl4"})
        EXPECT_EQ(names.count(lib), 1u) << lib << " missing from: " << depends;
}

TEST_F(Package, LintianFindsNoErrors)
{
    const ProgramOutput lint = runProgram("lintian", {"--no-tag-display-limit", pkg().deb()}, {}, 240000);
    ASSERT_NE(lint.status, 127) << "lintian is missing; scripts/deps.sh installs it";
    std::istringstream lines(lint.out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_FALSE(boost::algorithm::starts_with(line, "E: ")) << line;
        if (boost::algorithm::starts_with(line, "W: "))
            std::cout << "lintian " << line << std::endl;
    }
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST_F(Package, InstallsRunsAndPurgesCleanly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root";
    if (dpkgHasIt())
        GTEST_SKIP() << "upload-agent is already known to dpkg here; an installation of the user's is left alone";

    const Paths paths = pkg().paths(true);
    std::set<std::string> existedBefore;
    for (const std::string& p : paths)
        if (boost::filesystem::exists(boost::filesystem::symlink_status(p)))
            existedBefore.insert(p);

    const TempDir tmp;  // the agent's TMPDIR: its own single-instance guard, apart from other tests
    {
        const PurgeOnExit purge;
        const ProgramOutput install = aptGet({"install", pkg().deb()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        for (const std::string& p : paths) {
            SCOPED_TRACE(p);
            EXPECT_TRUE(boost::filesystem::exists(boost::filesystem::symlink_status(p)));
        }
        EXPECT_EQ(runProgram("/usr/bin/upload-agent", {"--version"}).out, HelpText::version());

        const int port = freePort();
        ChildProcess agent;
        agent.start("/usr/bin/upload-agent", {"port=" + std::to_string(port)},
                    {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + tmp.path(), "XDG_RUNTIME_DIR=" + tmp.path(),
                     "XDG_CONFIG_HOME=" + tmp.file("config")},
                    tmp.file("agent.out"), tmp.file("agent.err"));
        const pid_t pid = agent.pid();
        ASSERT_TRUE(waitForPort(port, 15000)) << TempDir::readAll(tmp.file("agent.err"));
        {
            WsClient page;
            ASSERT_TRUE(page.connect(port));
            EXPECT_TRUE(page.waitFor("load_complete_edge", 5000).has_value());
        }
        const int status = agent.stop();
        if (status != 0)
            removeSharedMemoryOf(pid);
        EXPECT_EQ(status, 0) << TempDir::readAll(tmp.file("agent.err"));
    }

    EXPECT_FALSE(dpkgHasIt());
    for (const std::string& p : paths) {
        if (existedBefore.count(p))
            continue;
        SCOPED_TRACE(p);
        EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(p)));
    }
}
