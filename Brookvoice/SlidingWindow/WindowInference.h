#pragma once
// The model call of one sliding window. The recogniser runs the batch
// recogniser's own inference by default; a caller may put another behind
// this interface (a scripted recogniser for tests, a zero-cost one for
// measuring the windowing itself).
#include <cstdint>
#include <stop_token>
#include <vector>

#include "Brookvoice/ASR/AsrManager.h"

namespace brookvoice {

class WindowInference {
public:
    virtual ~WindowInference() = default;
    // Recognises `samples` (240000, zero-filled past `originalLength`),
    // updating `decoderState` in place. Throws the model's errors, and
    // platform::CancelledError when `stop` is requested.
    virtual WindowInferenceResult infer(AsrManager& recogniser, const std::vector<float>& samples,
                                        std::int64_t originalLength, TdtDecoderState& decoderState, bool isLastChunk,
                                        std::stop_token stop) = 0;
};

}  // namespace brookvoice
