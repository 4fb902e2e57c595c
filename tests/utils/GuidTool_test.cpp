// Identifier forms.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/GuidTool.h"

TEST(GuidTool, Forms)
{
    // 32 lowercase hex digits in the layout of a version 4 UUID: the thirteenth digit is 4 and the
    // seventeenth is one of 8, 9, a or b.
    const std::regex compact("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    // The same layout with dashes after 8, 12, 16 and 20 digits.
    const std::regex dashed("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string a = GuidTool::gen(true);
        EXPECT_TRUE(std::regex_match(a, compact)) << a;
        EXPECT_TRUE(std::regex_match(GuidTool::create(false), dashed));
        seen.insert(a);
    }
    // 200 identifiers must all be distinct.
    EXPECT_EQ(seen.size(), 200u);
}

// Entropy is fetched for several identifiers at once: a forked child must not hand out the
// identifiers its parent is about to.
TEST(GuidTool, AForkedChildNeverRepeatsItsParent)
{
    GuidTool::gen(true);  // the parent now holds entropy for later identifiers
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes eight compact identifiers back to back, 32 characters each, with no
    // separator.
    if (child == 0) {
        ::close(fds[0]);
        for (int i = 0; i < 8; ++i) {
            const std::string id = GuidTool::gen(true);
            // A short write ends the child with status 1, which fails the exit check below.
            if (::write(fds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size()))
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string fromChild;
    char buf[256];
    // Reads until end of file, which comes once the child exits, because the parent closed its own
    // write end first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        fromChild.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Eight 32-character identifiers, split back apart below.
    ASSERT_EQ(fromChild.size(), 8u * 32u);
    std::set<std::string> childIds;
    for (size_t i = 0; i < fromChild.size(); i += 32)
        childIds.insert(fromChild.substr(i, 32));
    // Identifiers the parent makes after the fork must not be among the child's.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(childIds.count(GuidTool::gen(true)), 0u);
}
