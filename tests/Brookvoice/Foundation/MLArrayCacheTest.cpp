#include "Brookvoice/Foundation/MLArrayCache.h"

#include <gtest/gtest.h>

using namespace brookvoice;
constexpr auto kFloat32 = MLMultiArrayDataType::float32;

TEST(MLArrayCache, ReusesReturnedArraysZeroed) {
    MLArrayCache cache;
    auto a = cache.getArray({1, 8}, kFloat32);
    auto b = cache.getArray({1, 8}, kFloat32);
    EXPECT_FALSE(a.sameArray(b));
    a.setValue(3, 42.0);
    cache.returnArray(a);
    auto again = cache.getArray({1, 8}, kFloat32);
    EXPECT_TRUE(again.sameArray(a));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(again.value(i), 0.0);
    EXPECT_FALSE(cache.getArray({1, 8}, MLMultiArrayDataType::int32).sameArray(a));

    // A packed array comes back zeroed as well.
    MLMultiArray packed({3, 3}, kFloat32);
    packed.setValue(8, 1.0);
    cache.returnArray(packed);
    auto reused = cache.getArray({3, 3}, kFloat32);
    EXPECT_TRUE(reused.sameArray(packed));
    EXPECT_EQ(reused.value(8), 0.0);
}

TEST(MLArrayCache, PoolLimitIsSharedOutOverKeys) {
    MLArrayCache cache;
    for (int i = 0; i < 101; ++i) cache.returnArray(MLMultiArray({4}, kFloat32));
    EXPECT_EQ(cache.pooledCount({4}, kFloat32), 100u);

    MLArrayCache shared;
    for (int i = 0; i < 60; ++i) shared.returnArray(MLMultiArray({4}, kFloat32));
    shared.returnArray(MLMultiArray({5}, kFloat32));
    shared.returnArray(MLMultiArray({4}, kFloat32));  // two keys now: 50 each, and {4} holds 60
    EXPECT_EQ(shared.pooledCount({4}, kFloat32), 60u);
    EXPECT_EQ(shared.pooledCount({5}, kFloat32), 1u);
}

TEST(MLArrayCache, PrewarmSharesAndSkipsFailures) {
    MLArrayCache cache;
    cache.prewarm({{{2}, kFloat32}, {{3}, kFloat32}});
    EXPECT_EQ(cache.pooledCount({2}, kFloat32), 5u);
    EXPECT_EQ(cache.pooledCount({3}, kFloat32), 5u);

    std::vector<std::pair<MLMultiArray::Shape, MLMultiArrayDataType>> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back({{10 + i}, kFloat32});
    cache.clear();
    cache.prewarm(thirty);
    EXPECT_EQ(cache.pooledCount({10}, kFloat32), 3u);
    EXPECT_EQ(cache.pooledCount({2}, kFloat32), 0u);

    cache.clear();
    cache.returnArray(MLMultiArray({7}, kFloat32));
    cache.setAllocatorForTesting([](const MLMultiArray::Shape& shape, MLMultiArrayDataType type) {
        if (shape == MLMultiArray::Shape{7}) throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
        return MLMultiArray(shape, type);
    });
    cache.prewarm({{{7}, kFloat32}, {{8}, kFloat32}});
    EXPECT_EQ(cache.pooledCount({7}, kFloat32), 1u);  // untouched
    EXPECT_EQ(cache.pooledCount({8}, kFloat32), 5u);
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
    EXPECT_EQ(sharedMLArrayCache().maxCacheSize(), 100u);
}
