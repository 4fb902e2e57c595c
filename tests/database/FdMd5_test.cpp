// Writing computed hashes back into the files rows.
#include <gtest/gtest.h>

#include "FolderDbTest.h"
#include "database/FdMd5.h"

using FdMd5Test = FolderDbTest;

TEST_F(FdMd5Test, StoresHashesByFileIdAndSkipsEmptyOnes)
{
    addFile("f1", "a.txt", 1);
    addFile("f2", "b.txt", 2);
    addFile("f3", "c.txt", 3);
    addFile("f4", "d.txt", 4);
    // f2 is given a stored value first, so the test can show that an empty hash in the update
    // leaves the earlier value in place instead of clearing it.
    exec("update files set md5='earlier' where f_id='f2'");

    // "unknown" matches no f_id, and the expected rows show it neither adds a row nor disturbs the
    // others; f4 is not in the map, so it keeps the empty md5 that addFile wrote.
    FdMd5(&con).update({{"f1", "0cc175b9c0f1b6a831c399e269772661"},
                        {"f2", ""},
                        {"f3", "92eb5ffee6ae2fec3ad71c777531578f"},
                        {"unknown", "4a8a08f09d37b73795649038408b5f33"}});

    EXPECT_EQ(rows("select f_id,md5 from files order by id"),
              (Rows{"f1|0cc175b9c0f1b6a831c399e269772661", "f2|earlier", "f3|92eb5ffee6ae2fec3ad71c777531578f", "f4|"}));
}
