#pragma once
// The one input object an LS-EEND model is fed through: the chunk's mel
// frames, the decoder mask, the six caches, and the output bindings that make
// the model write its probabilities into `outputProbs` and its new caches
// straight into the arrays that held the old ones.
#include <cstdint>
#include <optional>
#include <span>

#include "Brookvoice/StreamingDiarization/LSEENDMetadata.h"
#include "Brookvoice/StreamingDiarization/LSEENDState.h"
#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class LSEENDInput final : public platform::ml::MLFeatureProvider {
public:
    // The given state, or a new zero one. Throws ANEMemoryError.
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Replaces the caches and binds the outputs to the new arrays.
    void setState(LSEENDState state);
    const MLMultiArray& melFeatures() const { return melFeatures_; }    // [1, melFrames, nMels]
    const MLMultiArray& decoderMask() const { return decoderMask_; }    // [chunkSize]
    const MLMultiArray& outputProbs() const { return outputProbs_; }    // [1, chunkSize, maxSpeakers]
    const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
    std::int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(std::int64_t frames) { warmupFrames_ = frames; }

    // Copies the mask and the mel frames in; the warm-up count is the given
    // one, else the number of zeros in the mask. Throws
    // LSEENDError(invalidInputSize) when a buffer's size differs.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    void resetState() { state_.reset(); }
    // Copies the given caches into the input's own arrays (the bindings stay).
    void restoreState(const LSEENDState& from) { from.copy(state_); }

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    void refreshOutputBackings();

    LSEENDState state_;
    MLMultiArray melFeatures_;
    MLMultiArray decoderMask_;
    MLMultiArray outputProbs_;
    platform::ml::MLPredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
};

}  // namespace brookvoice
