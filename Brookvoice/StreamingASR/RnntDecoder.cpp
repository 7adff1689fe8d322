/*
 * Turns encoder frames into tokens by greedy search, asking for one token at a time. For each
 * frame decodeWithEOU runs steps through the fused model when there is one, and otherwise through
 * the decoder and then the joint model. A step reads the last token and the two state arrays but
 * changes no member; it returns candidate states. These are stored only when a token is emitted,
 * so the next step, or the next call, goes on from there.
 */
#include "Brookvoice/StreamingASR/RnntDecoder.h"

#include <algorithm>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingTensors.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

RnntDecoder::RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

RnntDecoder::Array RnntDecoder::makeZeroState(std::int64_t layers, std::int64_t hiddenSize) {
    try {
        return MLMultiArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    } catch (const std::exception& e) {
        throw ASRError::processingFailed("Cannot create the decoder's zero state [" + std::to_string(layers) + ", 1, " +
                                         std::to_string(hiddenSize) + "]: " + e.what());
    }
}

void RnntDecoder::resetState() {
    auto h = makeZeroState(layers, hiddenSize);
    auto c = makeZeroState(layers, hiddenSize);
    // Both arrays are made before either member is replaced, so a failure leaves the former state
    // whole.
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = blankId;
}

RnntDecoder::Array RnntDecoder::sliceDecoderStep(const Array& out) {
    const auto& shape = out.shape();
    // An output with a single step, or not of rank three, is passed on as it is; otherwise the
    // last step is copied out.
    if (shape.size() != 3 || shape[2] < 2) return out;
    const std::int64_t d = shape[1];
    const std::int64_t u = shape[2] - 1;
    MLMultiArray step({1, d, 1}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(step.dataPointer());
    const auto& strides = out.strides();
    // The offset follows the strides: a contiguous [1, 640, 2] output has strides 1280, 2 and 1,
    // so with u = 1 element i = 3 is read from 1 + 3 * 2 = 7.
    for (std::int64_t i = 0; i < d; ++i) into[i] = StreamingTensors::elementAt(out, u * strides[2] + i * strides[1]);
    return step;
}

namespace {

MLMultiArray required(const platform::ml::MLFeatureProvider& result, const std::string& name) {
    auto array = streaming::output(result, name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return *array;
}

std::int32_t tokenOf(const MLMultiArray& tokenId) { return static_cast<std::int32_t>(tokenId.value(0)); }

}  // namespace

RnntDecoder::Step RnntDecoder::runReferenceStep(const Array& encoderStep) const {
    streaming::Inputs inputs{{"targets", streaming::int32Array({1, 1}, lastToken_)},
                             {"target_length", streaming::int32Array({1}, 1)},
                             {"h_in", hState_},
                             {"c_in", cState_}};
    auto prediction = streaming::predict(*decoderModel_, inputs, std::nullopt);
    const auto decoderOut = required(*prediction, "decoder");
    auto h = required(*prediction, "h_out");
    auto c = required(*prediction, "c_out");
    // The joint model sees the current frame beside the prediction for the last token, and its
    // first token_id element is the choice.
    auto joint = streaming::predict(*jointModel_,
                                    {{"encoder_step", encoderStep}, {"decoder_step", sliceDecoderStep(decoderOut)}},
                                    std::nullopt);
    return {tokenOf(required(*joint, "token_id")), std::move(h), std::move(c)};
}

RnntDecoder::Step RnntDecoder::runFusedStep(const Array& encoderStep) const {
    streaming::Inputs inputs{{"targets", streaming::int32Array({1, 1}, lastToken_)},
                             {"h_in", hState_},
                             {"c_in", cState_},
                             {"encoder_step", encoderStep}};
    auto prediction = streaming::predict(*fusedModel_, inputs, std::nullopt);
    const auto token = tokenOf(required(*prediction, "token_id"));
    return {token, required(*prediction, "h_out"), required(*prediction, "c_out")};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const Array& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    DecodeResult result;
    const auto& shape = encoderOutput.shape();
    if (shape.size() < 3) return result;
    const std::int64_t frames = shape[2];
    // With 10 frames, skipFrames 2 and validOutLen 8, the loop visits frames 2 to 7. A validOutLen
    // above the frame count is cut to it.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    if (end <= skipFrames) return result;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = StreamingTensors::extractEncoderStep(encoderOutput, t);
        // The cap moves on to the next frame after two tokens even if blank hasn't come, so a
        // model that keeps emitting can't hold the loop.
        for (std::int64_t symbols = 0; symbols < maxSymbolsPerStep; ++symbols) {
            Step step = fusedModel_ ? runFusedStep(encoderStep) : runReferenceStep(encoderStep);
            if (step.token == eouId) {
                // Tokens found so far are kept and the remaining frames are left undecoded. The
                // prediction state isn't reset here; that takes a call to resetState.
                result.eouDetected = true;
                return result;
            }
            // The blank's states are dropped with step, so the next frame starts from the state
            // after the last emitted token.
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(t);
            // The token and both states must move together, as the next step feeds all three to
            // the model. If a later step throws, these changes stay although the result is lost.
            lastToken_ = step.token;
            hState_ = std::move(step.h);
            cState_ = std::move(step.c);
        }
    }
    return result;
}

}  // namespace brookvoice
