// The reused block buffer: grows only, stays put while large enough, and wipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "utils/ByteBuffer.h"

TEST(ByteBuffer, GrowsOnlyAndStaysPutWhileLargeEnough)
{
    struct Row {
        size_t reserve;
        size_t capacity;
        bool moves;
    };
    const Row rows[] = {{16, 16, true}, {1 << 20, 1 << 20, true}, {100, 1 << 20, false}, {1 << 20, 1 << 20, false},
                        {0, 1 << 20, false}, {(1 << 20) + 16, (1 << 20) + 16, true}};
    ByteBuffer b(true);
    EXPECT_EQ(b.data(), nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reserve);
        const uint8_t* before = b.data();
        b.reserve(r.reserve);
        EXPECT_EQ(b.capacity(), r.capacity);
        EXPECT_EQ(b.data() != before, r.moves);
        std::memset(b.data(), 0xA5, b.capacity());  // the whole capacity is ours to write
    }
}

TEST(ByteBuffer, WipeZeroesTheWholeCapacity)
{
    ByteBuffer b(true);
    b.reserve(4096);
    std::memset(b.data(), 0x5A, 4096);
    b.wipe();
    EXPECT_TRUE(std::all_of(b.data(), b.data() + 4096, [](uint8_t c) { return c == 0; }));
    ByteBuffer none;
    none.wipe();  // nothing allocated: nothing to do
    EXPECT_EQ(none.capacity(), 0u);
}
