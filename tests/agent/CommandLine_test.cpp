// Command-line rules: the port taken from the first argument, extra origins from any argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/CommandLine.h"

namespace {

struct Argv {
    explicit Argv(std::vector<std::string> a) : store(std::move(a))
    {
        ptrs.push_back(const_cast<char*>("upload-agent"));
        for (auto& s : store)
            ptrs.push_back(const_cast<char*>(s.c_str()));
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(ptrs.size()) - 1; }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> store;
    std::vector<char*> ptrs;
};

}  // namespace

TEST(CommandLine, PortRule)
{
    const struct {
        std::vector<std::string> args;
        int port;
    } cases[] = {
        {{}, 9100},
        {{"port=8080"}, 8080},
        {{"xport=123abc"}, 123},
        {{"port="}, 9100},
        {{"--port", "8080"}, 9100},
        {{"origins=*", "port=8080"}, 9100},
        {{"port=8080", "port=7070"}, 8080},
        {{"port=65535"}, 65535},
        {{"port=65536"}, 9100},
        {{"port=0"}, 9100},
        {{"port=99999999999999999999"}, 9100},
    };
    for (const auto& c : cases) {
        Argv a(c.args);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(CommandLine::port(a.argc(), a.argv()), c.port);
    }
}

TEST(CommandLine, OriginsFromAnyArgument)
{
    Argv a({"port=1", "origins=https://a.example, http://b.example:8080,", "tls-insecure"});
    EXPECT_EQ(CommandLine::origins(a.argc(), a.argv()),
              (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
    EXPECT_TRUE(CommandLine::hasFlag(a.argc(), a.argv(), "tls-insecure"));
    EXPECT_FALSE(CommandLine::hasFlag(a.argc(), a.argv(), "tls"));
}
