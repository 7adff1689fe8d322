#pragma once
// Greedy transducer decoding for the unified family: a one-step prediction
// network and a joint network that returns the chosen token and its
// probability. The last token and recurrent state carry over between calls,
// so a stream decoded in pieces gives the same tokens as one call.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/StreamingASR/UnifiedConfig.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

class UnifiedRnntDecoder {
public:
    using Array = platform::ml::MLMultiArray;

    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    // Throws ASRError (processingFailed) when a zero state cannot be made.
    UnifiedRnntDecoder(std::shared_ptr<InferenceModel> decoderModel, std::shared_ptr<InferenceModel> jointDecisionModel,
                       const UnifiedConfig& config);
    void reset();

    // Decodes local frames [first, last) of `encoded` [1, H, frames]; frame
    // numbers are `globalFrameOffset` + local index. On failure the stored
    // state is unchanged. Throws ASRError and the models' errors.
    std::vector<Emission> decode(const Array& encoded, std::pair<std::int64_t, std::int64_t> frameRange,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep {
        Array output, h, c;
    };
    DecoderStep runDecoder(std::int32_t token, const Array& h, const Array& c) const;
    Array zeroState() const;

    std::shared_ptr<InferenceModel> decoderModel_, jointDecisionModel_;
    UnifiedConfig config_;
    Array hState_, cState_;
    std::int32_t lastToken_;
};

}  // namespace brookvoice
