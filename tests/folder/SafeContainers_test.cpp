// The folder task's locked containers: completed row ids between saves, running workers by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "component/SafeArray.h"
#include "component/SafeUnorderMap.h"

TEST(SafeArray, FillsResetsAndNeverWritesPastItsEnd)
{
    SafeArray<int32_t> a;
    a.make(0);
    EXPECT_EQ(a.index(), 0u);
    a.make(2);
    a.append(7);
    a.append(8);
    a.lock();
    EXPECT_EQ(a.filled(), (std::vector<int32_t>{7, 8}));
    a.resetIndex();
    a.unlock();
    // After a reset the next append writes index 0 again.
    a.append(9);
    a.lock();
    EXPECT_EQ(a.filled(), (std::vector<int32_t>{9}));
    a.unlock();
    // More appends than the storage was made for: it grows instead of writing out of bounds.
    a.append(10);
    a.append(11);
    a.lock();
    EXPECT_EQ(a.filled(), (std::vector<int32_t>{9, 10, 11}));
    a.unlock();
    EXPECT_THROW(a.make(-1), std::bad_array_new_length);
}

TEST(SafeArray, ConcurrentAppendsAreAllKept)
{
    SafeArray<int32_t> a;
    a.make(4000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&a, t] {
            for (int i = 0; i < 1000; ++i)
                a.append(t * 1000 + i);
        });
    for (auto& th : threads)
        th.join();
    a.lock();
    auto all = a.filled();
    a.unlock();
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 4000u);
    for (int i = 0; i < 4000; ++i)
        EXPECT_EQ(all[static_cast<size_t>(i)], i);
}

TEST(SafeUnorderMap, ASecondInsertOfAKeyKeepsTheSecondValue)
{
    SafeUnorderMap<int32_t, std::shared_ptr<int>> m;
    const auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
    m.insert(5, first);
    m.insert(5, second);
    m.lock();
    ASSERT_EQ(m.m_data.size(), 1u);
    EXPECT_EQ(m.m_data.at(5), second);
    m.unlock();
}
