// Joining path pieces with exactly one slash removed on either side.
#include <gtest/gtest.h>

#include "io/Directory.h"

// The cases show pathCombin drops at most one trailing slash of the first piece and one leading
// slash of the second, then puts one slash between them; empty pieces still get that slash, so ""
// and "" give "/".
TEST(Directory, PathCombin)
{
    struct Case {
        const char* a;
        const char* b;
        const char* want;
    };
    const Case cases[] = {
        {"a/", "/b", "a/b"},
        {"a//", "b", "a//b"},
        {"a", "", "a/"},
        {"", "x", "/x"},
        {"", "", "/"},
        {"a", "//b", "a//b"},
        {"/data/v", "movie.1a2b3c.db", "/data/v/movie.1a2b3c.db"},
        {"/", "/", "/"},
        {"dir", "sub/file", "dir/sub/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " + " + c.b);
        EXPECT_EQ(Nivora::IO::Directory::pathCombin(c.a, c.b), c.want);
    }
}
