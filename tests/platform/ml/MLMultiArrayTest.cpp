/*
 * Checks the array handle's layout, indexing, element conversion and shape checks, and the
 * half-float helpers next to them. The tests write through one route and read through another,
 * such as a second handle, the raw buffer or a flat index, so a wrong offset shows up as a wrong
 * value.
 */
#include "platform/ml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/MLError.h"

using namespace platform::ml;

TEST(MLMultiArray, NewArrayIsZeroedContiguousAndSharedByHandle) {
    MLMultiArray a({2, 3, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(a.strides(), (MLMultiArray::Shape{12, 4, 1}));
    EXPECT_EQ(a.count(), 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(a.value(i), 0.0);
    MLMultiArray b = a;
    b.setValueAt({1, 2, 3}, 7.5);
    EXPECT_TRUE(a.sameArray(b));
    // Row-major strides put {1, 2, 3} at 1*12 + 2*4 + 3 = 23, the last of the 24 elements.
    EXPECT_EQ(a.value(23), 7.5);
    EXPECT_FALSE(a.sameArray(MLMultiArray({2, 3, 4}, MLMultiArrayDataType::float32)));
}

TEST(MLMultiArray, LinearIndexHonoursCallerStrides) {
    float storage[2 * 16] = {};
    bool released = false;
    {
        // Rows start 16 floats apart but hold only 3, so flat index 5 (row 1, column 2) lies at
        // offset 16 + 2 = 18 and the extent is 19, not 6.
        MLMultiArray a(storage, {2, 3}, MLMultiArrayDataType::float32, {16, 1}, [&](void*) { released = true; });
        a.setValue(4, 9.0f);  // row 1, column 1
        EXPECT_EQ(storage[17], 9.0f);
        EXPECT_EQ(a.storageOffset(5), 18);
        EXPECT_EQ(a.storageExtent(), 19);
        EXPECT_FALSE(a.isContiguous());
        EXPECT_THROW(a.value(6), MLError);
        EXPECT_THROW(a.valueAt({2, 0}), MLError);
    }
    // The release callback must have run by the time the only handle leaves its scope.
    EXPECT_TRUE(released);
}

TEST(MLMultiArray, ElementTypesRoundTrip) {
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32}) {
        MLMultiArray a({3}, type);
        a.setValue(0, -2.0);
        a.setValue(1, 0.5);
        a.setValue(2, 1024.0);
        EXPECT_EQ(a.value(0), -2.0) << dataTypeName(type);
        // The int32 array drops the fraction, so 0.5 reads back as 0.
        EXPECT_EQ(a.value(1), type == MLMultiArrayDataType::int32 ? 0.0 : 0.5) << dataTypeName(type);
        EXPECT_EQ(a.value(2), 1024.0) << dataTypeName(type);
    }
}

TEST(MLMultiArray, HalfConversionRoundsAndKeepsSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float in; std::uint16_t bits; float back; };
    const Case cases[] = {
        {0.0f, 0x0000, 0.0f}, {-0.0f, 0x8000, -0.0f}, {1.0f, 0x3c00, 1.0f}, {-2.0f, 0xc000, -2.0f},
        {65504.0f, 0x7bff, 65504.0f},
        {65520.0f, 0x7c00, inf},                                 // rounds up to infinity
        {5.9604645e-8f, 0x0001, 5.9604645e-8f},                  // smallest subnormal
        {1.0f + 1.0f / 2048.0f, 0x3c00, 1.0f},                   // halfway: ties to even
        {1.0f + 3.0f / 2048.0f, 0x3c02, 1.0f + 2.0f / 1024.0f},  // halfway: ties to even, upwards
        {inf, 0x7c00, inf},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.in), c.bits) << c.in;
        EXPECT_EQ(halfToFloat(c.bits), c.back) << c.in;
    }
    // NaN compares unequal even to itself, so it can't sit in the table.
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(MLMultiArray, RejectsBadShapes) {
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::float32), MLError);
    EXPECT_THROW(MLMultiArray({1ll << 40, 1ll << 40}, MLMultiArrayDataType::float32), MLError);  // overflows
    // 2^60 elements of 8 bytes make 2^63 bytes, one more than a signed 64-bit size holds.
    EXPECT_THROW(MLMultiArray({1ll << 60}, MLMultiArrayDataType::float64), MLError);             // cannot be allocated
    float x = 0;
    EXPECT_THROW(MLMultiArray(&x, {1, 1}, MLMultiArrayDataType::float32, {1}), MLError);
}
