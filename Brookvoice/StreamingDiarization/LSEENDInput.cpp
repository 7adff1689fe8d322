/*
 * Holds the arrays for one prediction and serves them to the model by name. The six cache arrays
 * are both inputs and output bindings, so a prediction moves the stream state forward in place and
 * the next one continues from it without a copy. That makes the order of predictions matter, and
 * it ties the bindings to the arrays in state_: whoever replaces those arrays must bind again.
 */
#include "Brookvoice/StreamingDiarization/LSEENDInput.h"

#include <algorithm>

#include "Brookvoice/StreamingDiarization/LSEENDError.h"
#include "Brookvoice/StreamingDiarization/ModelArrays.h"

namespace brookvoice {

namespace {

void copyChecked(const MLMultiArray& into, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != into.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(into.count()));
    model_arrays::fillFloat32(into, values);
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(ANEMemoryUtils::createAlignedArray({1, metadata.melFrames(), metadata.nMels},
                                                      MLMultiArrayDataType::float32, true)),
      decoderMask_(ANEMemoryUtils::createAlignedArray({metadata.chunkSize}, MLMultiArrayDataType::float32, true)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // The options still name the replaced arrays; without this the new caches would land there
    // while featureValue went on serving state_.
    refreshOutputBackings();
}

// Each cache output is its input's name with "_new" added and points at that same input array.
// Resetting or restoring the contents needs no new binding, as the arrays themselves stay.
void LSEENDInput::refreshOutputBackings() {
    predictionOptions_.outputBackings = {{"probs", outputProbs_},
                                         {"enc_kv_new", state_.encRetKv},
                                         {"enc_scale_new", state_.encRetScale},
                                         {"enc_conv_cache_new", state_.encConvCache},
                                         {"cnn_window_new", state_.cnnWindow},
                                         {"dec_kv_new", state_.decRetKv},
                                         {"dec_scale_new", state_.decRetScale}};
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    copyChecked(decoderMask_, decoderMask);
    copyChecked(melFeatures_, melFeatures);
    // Counting zeros gives the same number the feature provider sets by itself: a mask of 0, 0, 0,
    // 1 means 3 warm-up frames. A given count is taken unchecked against the mask.
    warmupFrames_ = warmupFrames ? *warmupFrames
                                 : std::count_if(decoderMask.begin(), decoderMask.end(), [](float v) { return v == 0.0f; });
}

// Must list the same names that featureValue answers; a name added to one has to be added to the
// other.
std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<platform::ml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    using platform::ml::MLFeatureValue;
    if (name == "features") return MLFeatureValue(melFeatures_);
    if (name == "enc_kv") return MLFeatureValue(state_.encRetKv);
    if (name == "enc_scale") return MLFeatureValue(state_.encRetScale);
    if (name == "enc_conv_cache") return MLFeatureValue(state_.encConvCache);
    if (name == "cnn_window") return MLFeatureValue(state_.cnnWindow);
    if (name == "dec_kv") return MLFeatureValue(state_.decRetKv);
    if (name == "dec_scale") return MLFeatureValue(state_.decRetScale);
    if (name == "valid_mask") return MLFeatureValue(decoderMask_);
    return std::nullopt;
}

}  // namespace brookvoice
