#pragma once
// The cheap per-frame model calls of the greedy decoder: a strided view of
// the encoder output, a feature provider that hands the joint network the
// same two input arrays every time, and the joint and prediction-network
// helpers that read and normalise their outputs.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/ASR/InferenceModel.h"
#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

// "[1, 640, 1]"
std::string shapeText(const platform::ml::MLMultiArray::Shape& shape);

class EncoderFrameView {
public:
    // Throws ASRError.processingFailed for an unusable array.
    EncoderFrameView(const platform::ml::MLMultiArray& encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Copies frame `index` (hiddenSize values) to `destination` with the
    // destination's stride in elements.
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

    std::int64_t hiddenSize;
    std::int64_t count;
    platform::ml::MLMultiArray array;
    int timeAxis;
    int hiddenAxis;
    std::int64_t timeStride;
    std::int64_t hiddenStride;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer;
};

class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(platform::ml::MLMultiArray encoderStep, platform::ml::MLMultiArray decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

    const platform::ml::MLMultiArray encoderStep;
    const platform::ml::MLMultiArray decoderStep;
};

struct TdtJointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

struct TdtModelInference {
    platform::ml::MLPredictionOptions* predictionOptions;

    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::ml::MLMultiArray& preparedDecoderStep,
                                      const InferenceModel& model, const platform::ml::MLMultiArray& encoderStep,
                                      float* encoderDestPtr, std::int64_t encoderDestStride,
                                      const ReusableJointInputProvider& inputProvider,
                                      const platform::ml::MLMultiArray& tokenIdBacking,
                                      const platform::ml::MLMultiArray& tokenProbBacking,
                                      const platform::ml::MLMultiArray& durationBacking, bool needsTopK) const;

    // Copies a [1, 1, 640] or [1, 640, 1] projection into a [1, 640, 1]
    // float destination (made when absent) and returns it.
    static platform::ml::MLMultiArray normalizeDecoderProjection(
        const platform::ml::MLMultiArray& projection, std::optional<platform::ml::MLMultiArray> destination);

    static std::optional<std::vector<int>> extractInt32Array(const platform::ml::MLFeatureProvider& provider,
                                                             const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(const platform::ml::MLFeatureProvider& provider,
                                                                 const std::string& key);
};

// Strided single-precision copy of n values.
void stridedCopy(std::int64_t n, const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride);

}  // namespace brookvoice
