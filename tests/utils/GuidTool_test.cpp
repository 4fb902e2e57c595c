// Identifier forms.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "utils/GuidTool.h"

TEST(GuidTool, Forms)
{
    const std::regex compact("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    const std::regex dashed("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string a = GuidTool::gen(true);
        EXPECT_TRUE(std::regex_match(a, compact)) << a;
        EXPECT_TRUE(std::regex_match(GuidTool::create(false), dashed));
        seen.insert(a);
    }
    EXPECT_EQ(seen.size(), 200u);
}
