/*
 * Checks the array helpers that place model data in 64-byte-aligned, row-padded memory, and the
 * layers built on them: a named buffer pool, views that share storage, feature providers that pass
 * arrays on without copying, and prediction helpers. Much of it turns on the difference between an
 * element's logical index, which value() and setValue() take, and its storage slot, which the
 * strides decide. Failures are checked by error code, and the optimizer reports a bad view with a
 * different exception type from the utilities beneath it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "Brookvoice/Foundation/DiarizerError.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using platform::ml::MLDictionaryFeatureProvider;
using Shape = MLMultiArray::Shape;
constexpr auto f32 = MLMultiArrayDataType::float32;

namespace {

// Runs fn and returns the code of the E it throws. Another exception type passes through and fails
// the test by itself. If nothing is thrown the failure is recorded here, so the test fails even
// when Code{} happens to equal the expected code.
template <class E, class Code>
Code codeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.code();
    }
    ADD_FAILURE() << "no error";
    return Code{};
}

ANEMemoryError::Code aneCode(const std::function<void()>& fn) { return codeOf<ANEMemoryError, ANEMemoryError::Code>(fn); }
DiarizerError::Code diarizerCode(const std::function<void()>& fn) { return codeOf<DiarizerError, DiarizerError::Code>(fn); }

}  // namespace

TEST(ANEMemoryUtils, PaddedStridesAndAlignedArrays) {
    // The last dimension is rounded up to 16 floats (64 bytes) and outer strides multiply from
    // there: {2, 4, 20} pads 20 to 32, then 4 x 32 = 128. When the outer dimensions hold no stride
    // to pad, as in {7}, the single stride stays 1. A zero-length row gives an outer stride of 0.
    struct Case { Shape shape, strides; };
    const Case cases[] = {{{3, 10}, {16, 1}}, {{2, 4, 20}, {128, 32, 1}}, {{1, 256}, {256, 1}}, {{7}, {1}},
                          {{1, 640, 1}, {10240, 16, 1}}, {{}, {}}, {{2, 0}, {0, 1}}};
    for (const auto& c : cases) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);

    auto a = ANEMemoryUtils::createAlignedArray({3, 10}, f32, true);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
    EXPECT_EQ(a.strides(), (Shape{16, 1}));
    const float* raw = static_cast<const float*>(a.dataPointer());
    // Reads storage directly, because three rows of 16 slots include 18 padding floats that the
    // logical indices of a 3 x 10 array never reach.
    for (int i = 0; i < 48; ++i) ASSERT_EQ(raw[i], 0.0f);  // all 192 bytes cleared
    a.setValueAt({2, 9}, 3.0);
    EXPECT_EQ(raw[2 * 16 + 9], 3.0f);
    auto empty = ANEMemoryUtils::createAlignedArray({0}, f32, true);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(aneCode([] { ANEMemoryUtils::createAlignedArray({-1}, f32, true); }),
              ANEMemoryError::Code::invalidShape);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(ANEMemoryUtils, ViewsCopiesAndHalfConversion) {
    // Rows of 16 floats need no padding, so in this array the logical index and the storage slot
    // are the same number.
    auto source = ANEMemoryUtils::createAlignedArray({4, 16}, f32, true);
    for (int i = 0; i < 64; ++i) source.setValue(i, i);
    // The view covers source elements 16 to 47, so its element 1 is source element 17 and a write
    // through it must show there.
    auto view = ANEMemoryUtils::createZeroCopyView(source, 16, {2, 16});
    EXPECT_EQ(view.value(0), 16.0);
    view.setValue(1, -1.0);
    EXPECT_EQ(source.value(17), -1.0);
    // 33 + 32 = 65 is one element past the source's 64; an offset of 32 would be the last that
    // fits.
    EXPECT_EQ(aneCode([&] { ANEMemoryUtils::createZeroCopyView(source, 33, {2, 16}); }),
              ANEMemoryError::Code::invalidShape);
    // Column-major strides: stride(0) x d0 is 2 elements, but the last
    // element lies 81 elements in, past the source's 64.
    EXPECT_EQ(aneCode([&] { ANEMemoryUtils::createZeroCopyView(source, 0, {2, 3}, MLMultiArray::Shape{1, 40}); }),
              ANEMemoryError::Code::invalidShape);
    auto columns = ANEMemoryUtils::createZeroCopyView(source, 0, {2, 3}, MLMultiArray::Shape{1, 16});
    EXPECT_EQ(columns.value(5), 33.0);  // element [1, 2] is storage 1 + 2 x 16

    // Between a padded and a packed layout, row by row.
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3, 5}, f32, true);
    // Logical element 5 is [0, 1, 0], which sits in slot 16 of the padded array but slot 5 of the
    // packed one. Copying one block between them would carry padding into the values, so the copy
    // has to follow both sets of strides.
    for (int i = 0; i < 30; ++i) padded.setValue(i, i + 1);
    MLMultiArray packed({2, 3, 5}, f32);
    ANEMemoryUtils::strideAwareCopy(padded, packed);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(packed.value(i), i + 1);
    MLMultiArray other({2, 3, 5}, f32);
    ANEMemoryUtils::strideAwareCopy(packed, other);  // same strides: one block
    EXPECT_EQ(other.value(29), 30.0);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(packed, MLMultiArray({2, 3, 4}, f32)), ANEMemoryError);

    auto half = ANEMemoryUtils::convertToFloat16(padded);
    EXPECT_EQ(half.dataType(), MLMultiArrayDataType::float16);
    // Whole numbers up to 30 are exact in half precision, so equality is a fair check here.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(half.value(i), i + 1);  // padded rows convert element by element
    EXPECT_EQ(aneCode(
                  [] { ANEMemoryUtils::convertToFloat16(MLMultiArray({4}, MLMultiArrayDataType::float64)); }),
              ANEMemoryError::Code::unsupportedDataType);
}

TEST(ANEMemoryOptimizer, PoolCopiesAndViews) {
    ANEMemoryOptimizer optimizer;
    // A buffer is reused only while name, shape and type all match. A request that differs in
    // shape or type replaces the entry under that name, so after three versions of "wave" plus
    // "mask" the pool holds two buffers, not four.
    auto first = optimizer.getPooledBuffer("wave", {1, 160}, f32);
    EXPECT_TRUE(first.sameArray(optimizer.getPooledBuffer("wave", {1, 160}, f32)));
    auto replaced = optimizer.getPooledBuffer("wave", {1, 320}, f32);
    EXPECT_FALSE(first.sameArray(replaced));
    EXPECT_FALSE(replaced.sameArray(optimizer.getPooledBuffer("wave", {1, 320}, MLMultiArrayDataType::float16)));
    optimizer.initializePooledBuffer("mask", {4}, f32);
    EXPECT_EQ(optimizer.pooledBufferCount(), 2u);
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);

    auto ten = optimizer.createAlignedArray({10}, f32);
    for (int i = 0; i < 10; ++i) ten.setValue(i, 9);
    const std::vector<float> five = {1, 2, 3, 4, 5};
    // Only two slots remain from offset 8, so the copy is cut to the values 1 and 2. With the last
    // argument false, the elements outside the copied range keep their 9.
    optimizer.optimizedCopy(five, ten, 8, false);
    EXPECT_EQ(ten.value(7), 9.0);
    EXPECT_EQ(ten.value(8), 1.0);
    EXPECT_EQ(ten.value(9), 2.0);
    // With the last argument true, everything after the copied values is cleared: slots 3 to 9
    // lose both the old 9s and the 1 and 2 from the previous copy.
    optimizer.optimizedCopy(std::span(five.data(), 3), ten, 0, true);
    EXPECT_EQ(ten.value(2), 3.0);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(ten.value(i), 0.0);
    optimizer.optimizedCopy(five, ten, 11, true);  // outside: nothing written
    auto ints = optimizer.createAlignedArray({3}, MLMultiArrayDataType::int32);
    // A destination that is not float32 is left alone without an error; a converted copy would
    // have put 1 in the first element.
    optimizer.optimizedCopy(five, ints, 0, false);
    EXPECT_EQ(ints.value(0), 0.0);

    auto big = optimizer.createAlignedArray({512}, f32);
    // The optimizer takes the shape before the offset, the reverse of ANEMemoryUtils. 256 + 256
    // ends exactly at the array's 512 elements, while an offset of 257 goes one past.
    EXPECT_EQ(optimizer.createZeroCopyView(big, {1, 256}, 256).count(), 256);
    EXPECT_EQ(diarizerCode([&] { optimizer.createZeroCopyView(big, {1, 256}, 257); }),
              DiarizerError::Code::invalidArrayBounds);
    // Rows of 10 are padded to 16: three rows reach 42 slots, not 30.
    auto small = optimizer.createAlignedArray({40}, f32);
    // 40 slots lie between the 30 elements and the 42 slots they span, so a check that only
    // multiplied the shape would wrongly accept this view.
    EXPECT_THROW(optimizer.createZeroCopyView(small, {3, 10}, 0), DiarizerError);
    EXPECT_EQ(std::string(DiarizerError(DiarizerError::Code::invalidArrayBounds).what()),
              "Array bounds exceeded for zero-copy view.");
}

TEST(ZeroCopyFeatureProviders, ChainAndBatch) {
    MLMultiArray a({2}, f32);
    MLDictionaryFeatureProvider out(std::map<std::string, MLMultiArray>{{"embedding", a}});
    auto chained = ZeroCopyFeatureProvider::chain(out, "embedding", "input");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    EXPECT_TRUE(chained->featureValue("input")->multiArrayValue().sameArray(a));
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(out, "missing", "input"));

    MLMultiArray b({1}, f32);
    // "x" comes both from the chained output and from the extra features; the chained array must
    // win, while "y" passes through unchanged.
    auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(out, "embedding", "x", {{"x", MLFeatureValue(b)}, {"y", MLFeatureValue(b)}});
    ASSERT_TRUE(diarizer);
    EXPECT_TRUE(diarizer->featureValue("x")->multiArrayValue().sameArray(a));
    EXPECT_TRUE(diarizer->featureValue("y")->multiArrayValue().sameArray(b));
    EXPECT_FALSE(diarizer->featureValue("z"));

    std::vector<MLMultiArray> waves = {a, a, a}, masks = {b, b};
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waves, masks);
    // Waveforms and masks are paired by position and the shorter list sets the count, so the third
    // waveform gets no provider.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
}

TEST(MLModelUtils, ResetPredictionAndDefaultFolders) {
    MLMultiArray floats({1000}, f32);
    resetMultiArray(floats, 1.5);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(floats.value(i), 1.5);
    MLMultiArray ints({3}, MLMultiArrayDataType::int32);
    resetMultiArray(ints, 7);
    EXPECT_EQ(ints.value(2), 7.0);
    MLMultiArray halves({3}, MLMultiArrayDataType::float16);
    resetMultiArray(halves, 1.5);
    // Resetting a float16 array has no effect: it still reads 0 and not 1.5.
    EXPECT_EQ(halves.value(0), 0.0);

    {
        platform::Environment::Scope env(platform::Environment::Map{{"HOME", "/home/u"}});
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/home/u/.local/share/Brookvoice/Models");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-tdt-0.6b-v3"),
                  "/home/u/.local/share/Brookvoice/Models/parakeet-tdt-0.6b-v3");
    }
    {
        // XDG_DATA_HOME takes precedence over HOME and replaces the whole ".local/share" part of
        // the path.
        platform::Environment::Scope env(platform::Environment::Map{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}});
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/data/Brookvoice/Models");
    }
    testsupport::TempDir dir;
    auto model = platform::ml::MLModel::load(speechtest::writeAffineModel(dir / "Affine.mlmodelc", 2.0f, 0.5f));
    MLMultiArray x({2}, f32);
    x.setValue(1, 3.0);
    auto future = compatPrediction(*model, std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLMultiArray>{{"x", x}}));
    // The model computes 2.0 * x + 0.5, so 3.0 becomes 6.5.
    EXPECT_EQ(future.get()->featureValue("y")->multiArrayValue().value(1), 6.5);
    // The input "x" is missing here. The error must travel in the future and appear at get(),
    // since a throw from this call would escape the check below.
    auto failing = compatPrediction(*model, std::make_shared<MLDictionaryFeatureProvider>());
    EXPECT_THROW(failing.get(), platform::ml::MLError);

    auto configuration = MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}
