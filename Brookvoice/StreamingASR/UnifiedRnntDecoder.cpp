/*
 * Turns encoder frames into tokens by always taking the joint network's single choice. For each
 * frame `decode` asks the joint network for a token, given the frame and the prediction network's
 * latest output: blank moves on to the next frame, anything else is emitted and run through the
 * prediction network before the same frame is asked again. The token and recurrent state left at
 * the end are stored for the next call, and `reset` must come between unrelated recordings.
 */
#include "Brookvoice/StreamingASR/UnifiedRnntDecoder.h"

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingTensors.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<InferenceModel> decoderModel,
                                       std::shared_ptr<InferenceModel> jointDecisionModel, const UnifiedConfig& config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
    reset();
}

UnifiedRnntDecoder::Array UnifiedRnntDecoder::zeroState() const {
    try {
        return MLMultiArray({config_.decoderLayers, 1, config_.decoderHidden}, MLMultiArrayDataType::float32);
    } catch (const std::exception& e) {
        throw ASRError::processingFailed("Cannot create the unified decoder's zero state: " + std::string(e.what()));
    }
}

// Blank stands in for the previous token at the start, when nothing has been emitted yet.
void UnifiedRnntDecoder::reset() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const Array& h,
                                                               const Array& c) const {
    auto out = streaming::predict(*decoderModel_,
                                  {{"targets", streaming::int32Array({1, 1}, token)},
                                   {"target_length", streaming::int32Array({1}, 1)},
                                   {"h_in", h},
                                   {"c_in", c}},
                                  std::nullopt);
    auto decoder = streaming::output(*out, "decoder");
    auto hOut = streaming::output(*out, "h_out");
    auto cOut = streaming::output(*out, "c_out");
    if (!decoder || !hOut || !cOut) throw ASRError::processingFailed("Unified decoder failed");
    return {*decoder, *hOut, *cOut};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const Array& encoded,
                                                                     std::pair<std::int64_t, std::int64_t> frameRange,
                                                                     std::int64_t globalFrameOffset) {
    std::vector<Emission> emissions;
    std::int32_t token = lastToken_;
    Array h = hState_, c = cState_;
    // The stored state is the one from before the stored token, so this run rebuilds the output
    // the last call ended with. After A then B, the members hold B and the state that followed A;
    // running B again continues exactly there.
    DecoderStep step = runDecoder(token, h, c);
    for (std::int64_t t = frameRange.first; t < frameRange.second; ++t) {
        const auto frame = StreamingTensors::extractEncoderStep(encoded, t);
        // The cap forces the loop on to the next frame even if the joint network never answers
        // blank.
        for (std::int64_t symbols = 0; symbols < config_.maxSymbolsPerFrame; ++symbols) {
            auto out = streaming::predict(*jointDecisionModel_, {{"encoder_step", frame}, {"decoder_step", step.output}},
                                          std::nullopt);
            auto tokenId = streaming::output(*out, "token_id");
            if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto id = static_cast<std::int32_t>(tokenId->value(0));
            if (id == static_cast<std::int32_t>(config_.blankIdx)) break;
            auto prob = streaming::output(*out, "token_prob");
            // Local frame 2 with an offset of 13 is reported as 15. A missing probability becomes
            // 0, while a missing token is an error.
            emissions.push_back({id, globalFrameOffset + t, prob ? static_cast<float>(prob->value(0)) : 0.0f});
            h = step.h;
            c = step.c;
            token = id;
            step = runDecoder(token, h, c);
        }
    }
    // Stored only once all frames are done, so a throw in the loop leaves the members ready for
    // the same call again.
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    return emissions;
}

}  // namespace brookvoice
