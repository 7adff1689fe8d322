#pragma once
// The prediction network's LSTM state and what the greedy decoder carries
// from one window to the next, the result of one window's decode, and the
// mapping of duration indices to frames.
#include <cstdint>
#include <optional>
#include <vector>

#include "Brookvoice/ASR/ASRError.h"
#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct TdtDecoderState {
    // Zeroed [decoderLayers, 1, 640] float arrays from the aligned allocator.
    // Throws the allocator's error.
    explicit TdtDecoderState(std::int64_t decoderLayers);
    // The same for callers that cannot handle the allocator's error type: a
    // failure becomes ASRError.processingFailed, so one transcription fails
    // and the process goes on.
    static TdtDecoderState make(std::int64_t decoderLayers);

    // Zeroes both arrays in place (copies sharing them see it) and clears the rest.
    void reset();
    // Takes "h_out" and "c_out" when they are multi-arrays.
    void update(const platform::ml::MLFeatureProvider& outputs);

    platform::ml::MLMultiArray hiddenState;
    platform::ml::MLMultiArray cellState;
    std::optional<std::int64_t> lastToken;
    std::optional<platform::ml::MLMultiArray> predictorOutput;
    std::optional<std::int64_t> timeJump;
};

struct TdtHypothesis {
    float score = 0;
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<std::int64_t> lastToken;
};

struct TdtDurationMapping {
    // durationBins[index]; ASRError.processingFailed outside the list.
    static std::int64_t mapDurationBin(std::int64_t index, const std::vector<std::int64_t>& durationBins);
};

// Sets every element of a float32 array to 0, honouring its strides.
void zeroFloatArray(const platform::ml::MLMultiArray& array);

}  // namespace brookvoice
