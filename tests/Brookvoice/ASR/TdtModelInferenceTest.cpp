/*
 * Checks how encoder frames, decoder projections, top-k outputs and decoder state are handled
 * around the TDT models, without running a model. Synthetic arrays go straight into the view and
 * the static helpers; the encoder arrays carry their frame number in the first value, so a copied
 * frame identifies itself. Refused input is compared by its full message, which failureOf takes
 * from the thrown ASRError. The state tests cover the sharing of arrays between copies, their
 * replacement by model outputs and a failed allocation.
 */
#include <gtest/gtest.h>

#include "Brookvoice/ASR/TdtDecoderState.h"
#include "Brookvoice/ASR/TdtModelInference.h"
#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "TinyAsrBundle.h"

using namespace brookvoice;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Turns a thrown ASRError into its message so that a refusal can be compared as a string. A run
// that throws nothing yields "no error", which matches none of the expected messages; an exception
// of another type passes through and fails the test.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ASRError& e) {
        return e.message();
    }
    return "no error";
}

TEST(EncoderFrameViewTest, ReadsEitherLayoutAndCopiesFramesWithStrides) {
    struct Case {
        MLMultiArray array;
        int timeAxis;
        std::int64_t count;
    };
    // The valid length of 5000 passed below exceeds all three arrays, so count must stop at the
    // frames present. In the last case both axes measure 1024 and the shape can't tell time from
    // hidden; axis 1 is then taken as hidden and axis 2 as time.
    const std::vector<Case> cases = {{asrtest::frameClockEncoderOutput(188, 1024, false), 2, 188},
                                     {asrtest::frameClockEncoderOutput(188, 1024, true), 1, 188},
                                     {asrtest::frameClockEncoderOutput(1024, 1024, false), 2, 1024}};
    const MLMultiArray step = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
    // Aligned allocation leaves 16 floats between neighbouring hidden values, so copyFrame has to
    // be given the destination's stride and can't assume packed values.
    ASSERT_EQ(step.strides()[1], 16);
    for (const auto& c : cases) {
        const EncoderFrameView view(c.array, 5000, 1024);
        EXPECT_EQ(view.timeAxis, c.timeAxis);
        EXPECT_EQ(view.count, c.count);
        view.copyFrame(37, static_cast<float*>(step.dataPointer()), step.strides()[1]);
        EXPECT_EQ(step.valueAt({0, 0, 0}), 37.0);
        EXPECT_EQ(step.valueAt({0, 1, 0}), 0.0);
    }
    const EncoderFrameView limited(asrtest::frameClockEncoderOutput(188), 100, 1024);
    EXPECT_EQ(limited.count, 100);
    // With 100 valid frames the last index is 99, so 100 is the first one refused, although the
    // array itself holds 188.
    EXPECT_EQ(failureOf([&] { limited.copyFrame(100, static_cast<float*>(step.dataPointer()), 16); }),
              "Encoder frame index out of range: 100");
}

TEST(EncoderFrameViewTest, RefusesUnusableOutputs) {
    // Shape and length are acceptable here, which leaves the element type as the only ground for
    // refusal.
    const MLMultiArray half({1, 1024, 10}, MLMultiArrayDataType::float16);
    struct Case {
        MLMultiArray array;
        std::int64_t valid;
        std::string message;
    };
    // Each row breaks one rule: rank, batch size, a hidden axis of 1024, at least one valid frame,
    // element type. In the [1, 7, 3] row neither axis 1 nor axis 2 is 1024, so no layout fits.
    const std::vector<Case> cases = {
        {MLMultiArray({1, 1024}, MLMultiArrayDataType::float32), 10, "Invalid encoder output shape: [1, 1024]"},
        {MLMultiArray({2, 1024, 3}, MLMultiArrayDataType::float32), 10, "Unsupported batch dimension: 2"},
        {MLMultiArray({1, 7, 3}, MLMultiArrayDataType::float32), 10, "Encoder hidden size mismatch: [1, 7, 3], expected 1024"},
        {asrtest::frameClockEncoderOutput(10), 0, "Encoder output has no frames"},
        {half, 10, "Unsupported encoder output type: float16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { EncoderFrameView(c.array, c.valid, 1024); }), c.message);
}

TEST(TdtModelInferenceTest, NormalisesEitherProjectionLayout) {
    const MLMultiArray destination = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    for (const MLMultiArray::Shape& shape : std::vector<MLMultiArray::Shape>{{1, 1, 640}, {1, 640, 1}}) {
        MLMultiArray projection(shape, MLMultiArrayDataType::float32);
        // Value i goes in by flat index, so both shapes hold the same 640 numbers in the same
        // order and must give the same result.
        for (std::int64_t i = 0; i < 640; ++i) projection.setValue(i, static_cast<double>(i));
        const auto out = TdtModelInference::normalizeDecoderProjection(projection, destination);
        // The result has to be the prepared array itself, filled in place, not a new one with
        // equal values.
        EXPECT_TRUE(out.sameArray(destination));
        EXPECT_EQ(out.valueAt({0, 639, 0}), 639.0);
        EXPECT_EQ(out.valueAt({0, 3, 0}), 3.0);
    }
    // One axis is 640 as needed, but the other holds two time steps. No destination is passed, so
    // the projection alone causes the error.
    EXPECT_EQ(failureOf([] {
                  TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 2, 640}, MLMultiArrayDataType::float32),
                                                                std::nullopt);
              }),
              "Decoder projection time axis must be 1: [1, 2, 640]");
    // Here the projection is acceptable and the destination is not: 640 values would fit, yet the
    // missing third axis gets it refused.
    EXPECT_EQ(failureOf([] {
                  TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 1, 640}, MLMultiArrayDataType::float32),
                                                                MLMultiArray({1, 640}, MLMultiArrayDataType::float32));
              }),
              "Prepared decoder step shape mismatch: 1x640");
}

TEST(TdtModelInferenceTest, TopKReadsRequirePairsOfMatchingTypes) {
    platform::ml::MLDictionaryFeatureProvider provider(std::map<std::string, MLMultiArray>{
        {"top_k_ids", MLMultiArray({3}, MLMultiArrayDataType::int32)},
        {"wrong", MLMultiArray({3}, MLMultiArrayDataType::float32)}});
    // An absent output and one of the wrong type are told apart: the first gives an empty
    // optional, the second throws. The number in the message is the element type found, float32 in
    // this case.
    EXPECT_EQ(TdtModelInference::extractInt32Array(provider, "top_k_ids")->size(), 3u);
    EXPECT_FALSE(TdtModelInference::extractFloat32Array(provider, "top_k_logits").has_value());
    EXPECT_EQ(failureOf([&] { TdtModelInference::extractInt32Array(provider, "wrong"); }),
              "Expected Int32 for wrong, got 65568");
}

TEST(TdtDecoderStateTest, ResetUpdateAndDurationBins) {
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState.shape(), (MLMultiArray::Shape{2, 1, 640}));
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    for (std::int64_t i = 0; i < state.hiddenState.count(); ++i) ASSERT_EQ(state.hiddenState.value(i), 0.0);

    // A copied state refers to the same arrays, so resetting the copy clears the storage both use.
    // A caller that wants an independent state can't get one by plain copying.
    TdtDecoderState copy = state;
    state.hiddenState.setValue(5, 2.0);
    state.cellState.setValue(7, 3.0);
    state.lastToken = 4;
    copy.reset();
    EXPECT_EQ(state.hiddenState.value(5), 0.0);  // the arrays are shared
    EXPECT_EQ(state.cellState.value(7), 0.0);

    const MLMultiArray h({2, 1, 640}, MLMultiArrayDataType::float32);
    // Kept to compare identity later: the provider has no cell output, so update must leave the
    // present cell array in place. The hidden array is h_out itself, not its values copied into
    // the old storage.
    const MLMultiArray cell = state.cellState;
    state.update(platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"h_out", h}}));
    EXPECT_TRUE(state.hiddenState.sameArray(h));
    EXPECT_TRUE(state.cellState.sameArray(cell));

    EXPECT_EQ(TdtDurationMapping::mapDurationBin(2, TdtConfig().durationBins), 2);
    // Indices below zero and past the last default bin both throw; neither is clamped to the
    // nearest bin.
    for (std::int64_t index : {5, -1})
        EXPECT_EQ(failureOf([&] { TdtDurationMapping::mapDurationBin(index, TdtConfig().durationBins); }),
                  "Duration bin index out of range: " + std::to_string(index));
}

TEST(TdtDecoderStateTest, AllocationFailureIsAnErrorNotAnAbort) {
    // An impossible shape makes the allocator fail; the recogniser reports it.
    try {
        TdtDecoderState::make(-1);
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        // Only the prefix is compared, which leaves the detail after it free to vary.
        EXPECT_TRUE(e.message().starts_with("Failed to allocate decoder state: "));
    }
}

}  // namespace
