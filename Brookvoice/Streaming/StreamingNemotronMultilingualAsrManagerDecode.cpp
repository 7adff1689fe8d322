// The greedy transducer decodes of one chunk: the per-frame loop over the
// decoder and joint packagings, and the speculative path that scores a
// window of frames against one decoder output and skips all-blank windows.
//
// Decode state: the last emitted token and the decoder's state before that
// token was fed. Every call feeds the token with that state; the call's new
// state is adopted only together with a newly emitted token. At most 10
// tokens are emitted on one encoder frame.
#include <limits>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "Brookvoice/Streaming/StreamingTensors.h"
#include "platform/env/Environment.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace calls = streaming;

namespace {

// Bounds the inner loops, so a model that never answers blank still moves on to the next frame.
constexpr int kMaxSymbolsPerFrame = 10;
// Must equal the width processChunkLocked tests before it chooses the speculative path.
constexpr std::int64_t kProjectionWidth = 640;

// Fetches an output the decode cannot go on without; its absence ends the chunk with the given
// message.
MLMultiArray required(const platform::ml::MLFeatureProvider& result, const char* name, const char* message) {
    auto value = calls::output(result, name);
    if (!value) throw ASRError::processingFailed(message);
    return *value;
}

// Best token of frame k of batched logits [1, K, 1, V].
std::int64_t bestToken(const MLMultiArray& logits, std::int64_t k, std::int64_t blank) {
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    const std::int64_t v = shape[3];
    // Offsets count elements, not bytes, and follow the array's strides because rows may be
    // padded: with a row stride of 1024, frame 2 starts at element 2048.
    const std::int64_t base = k * strides[1];
    // Direct reads are possible only for float32 values that lie next to each other; other layouts
    // take the slower loop below.
    if (logits.dataType() == MLMultiArrayDataType::float32 && strides[3] == 1) {
        const float* values = static_cast<const float*>(logits.dataPointer()) + base;
        std::int64_t best = 0;
        float bestValue = values[0];
        for (std::int64_t i = 1; i < v; ++i)
            if (values[i] > bestValue) {
                bestValue = values[i];
                best = i;
            }
        return best;
    }
    // Compared one by one from the blank upwards of the lowest finite value:
    // a frame of -infinity or NaN counts as blank.
    std::int64_t best = blank;
    float bestValue = -std::numeric_limits<float>::max();
    for (std::int64_t i = 0; i < v; ++i) {
        // Goes through elementAt since the element type may not be float32 here, and applies the
        // stride of the last axis.
        const float value = StreamingTensors::elementAt(logits, base + i * strides[3]);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

}  // namespace

// Cuts frame t out of the encoder output, whose width is on axis 1 and whose frames are on axis 2.
// The preallocated array is refilled on each call, so a step should be used up before the next is
// requested.
MLMultiArray StreamingNemotronMultilingualAsrManager::encoderStep(const MLMultiArray& encoded, std::int64_t t) {
    // The preallocated step serves only a model whose frame width it matches.
    if (encoderStepBuf_ && encoderStepBuf_.count() == encoded.shape()[1]) {
        StreamingTensors::fillEncoderStep(encoderStepBuf_, encoded, t);
        return encoderStepBuf_;
    }
    return StreamingTensors::extractEncoderStep(encoded, t);
}

// The same for the projection, but with the axes the other way round: frames on axis 1 and width
// on axis 2.
MLMultiArray StreamingNemotronMultilingualAsrManager::encoderProjStep(const MLMultiArray& encoderProj, std::int64_t t) {
    if (encoderProjStepBuf_ && encoderProjStepBuf_.count() == encoderProj.shape()[2]) {
        StreamingTensors::fillEncoderProjStep(encoderProjStepBuf_, encoderProj, t);
        return encoderProjStepBuf_;
    }
    return StreamingTensors::extractEncoderProjStep(encoderProj, t);
}

// Decodes a single id. A language the tokenizer reports is put back into angle brackets, so "en"
// becomes "<en>"; a token that yields neither language nor text gives no piece.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t id) const {
    const auto decoded = tokenizer_->decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

// Adds the time span of one token. Language tags get none, so the timings can be fewer than the
// accumulated ids and must not be paired with them by index.
void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk) {
    if (config_.langTagTokenIds().count(token)) return;
    TokenTiming timing;
    timing.token = tokenizer_->rawToken(token).value_or("");
    timing.tokenId = token;
    // One frame lasts 0.08 s: with a base of 28 and frame 3 in the chunk, the token runs from 2.48
    // s to 2.56 s.
    timing.startTime = static_cast<double>(absoluteFrameBase_ + frameInChunk) * 0.08;
    timing.endTime = timing.startTime + 0.08;
    // A constant, not a score taken from the model.
    timing.confidence = 1.0f;
    accumulatedTokenTimings_.push_back(std::move(timing));
}

// Both decodes record a token through here, which keeps ids, timings and decoder state in step. h
// and c must come from the call that produced this token.
void StreamingNemotronMultilingualAsrManager::emitToken(std::int64_t token, std::int64_t frameInChunk,
                                                        const MLMultiArray& h, const MLMultiArray& c,
                                                        DecodeState& state) {
    state.newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTiming(token, frameInChunk);
    // These states have taken in the previous token but not the new one. Token and states change
    // together; otherwise the next call would feed a token into a state that does not precede it.
    state.h = h;
    state.c = c;
    state.token = static_cast<std::int32_t>(token);
    if (config_.langTagTokenIds().count(token)) {
        if (auto piece = tokenizerPiece(token)) {
            std::string language = *piece;
            // Strips the brackets, "<en>" to "en"; a piece without them is kept as it is.
            if (language.size() >= 2 && language.front() == '<' && language.back() == '>')
                language = language.substr(1, language.size() - 2);
            // The first tag wins; later tags do not replace it.
            if (!firstDetectedLanguage_) firstDetectedLanguage_ = language;
        }
    }
}

// Walks the frames in order and asks the model for tokens on each one until it answers blank or
// the limit is reached. Results go into state and the accumulated lists through emitToken.
void StreamingNemotronMultilingualAsrManager::greedyDecode(const MLMultiArray& encoded, const MLMultiArray& encoderProj,
                                                           std::int64_t numFrames, DecodeState& state) {
    const std::int64_t blank = config_.blankIdx();
    for (std::int64_t t = 0; t < numFrames; ++t) {
        const MLMultiArray encStep = encoderStep(encoded, t);
        MLMultiArray projStep;
        // Stays empty unless both the projection and the model that takes it are there; an empty
        // step sends the choice below to the next packaging.
        if (encoderProj && decoderJointNoEncProj_) projStep = encoderProjStep(encoderProj, t);
        // Setting the variable makes this loop build new input arrays instead of refilling the
        // preallocated ones.
        const bool reuse = !platform::Environment::get("BROOKVOICE_DISABLE_TOKEN_PREALLOC");
        for (int emitted = 0; emitted < kMaxSymbolsPerFrame;) {
            MLMultiArray token;
            if (reuse && tokenInputBuf_) {
                // Written anew before each prediction, because emitToken may have changed the last
                // token since the previous one.
                static_cast<std::int32_t*>(tokenInputBuf_.dataPointer())[0] = state.token;
                token = tokenInputBuf_;
            } else {
                token = calls::int32Array({1, 1}, state.token);
            }
            const MLMultiArray length = (reuse && tokenLenBuf_) ? tokenLenBuf_ : calls::int32Array({1}, 1);

            std::int64_t k;
            MLMultiArray h, c;
            // The packagings are tried in a fixed order, and the first one loaded is used. Each
            // branch must leave k, h and c set. The drain loop of the speculative decode follows
            // the same order.
            if (decoderJointNoEncProj_ && projStep) {
                const auto r = calls::predict(
                    *decoderJointNoEncProj_,
                    {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}, {"encoder_proj", projStep}},
                    decoderJointNoEncProjPredictionOptions_);
                const char* message = "B3+B1 fused decoder_joint_noencproj failed";
                k = StreamingTensors::findMaxIndex(required(*r, "logits", message));
                h = required(*r, "h_out", message);
                c = required(*r, "c_out", message);
            } else if (decoderJointArgmax_) {
                const auto r = calls::predict(
                    *decoderJointArgmax_,
                    {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}, {"encoder", encStep}},
                    decoderJointArgmaxPredictionOptions_);
                const char* message = "Triple-fused decoder_joint_argmax failed";
                const MLMultiArray id = required(*r, "token_id", message);
                h = required(*r, "h_out", message);
                c = required(*r, "c_out", message);
                // This model picks the best token itself and returns its id, so there are no
                // logits to search.
                k = static_cast<std::int32_t>(id.value(0));
            } else if (decoderJoint_) {
                const auto r = calls::predict(
                    *decoderJoint_,
                    {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}, {"encoder", encStep}},
                    decoderJointPredictionOptions_);
                const char* message = "Fused decoder_joint failed";
                k = StreamingTensors::findMaxIndex(required(*r, "logits", message));
                h = required(*r, "h_out", message);
                c = required(*r, "c_out", message);
            } else if (decoder_ && joint_) {
                // The unfused pair takes two predictions: the decoder runs on the token, then the
                // joint combines its sliced output with the encoder frame.
                const auto d = calls::predict(*decoder_,
                                              {{"token", token}, {"token_length", length}, {"h_in", state.h}, {"c_in", state.c}},
                                              decoderPredictionOptions_);
                const MLMultiArray decoderOut = required(*d, "decoder_out", "Decoder failed");
                h = required(*d, "h_out", "Decoder failed");
                c = required(*d, "c_out", "Decoder failed");
                const MLMultiArray decoderStep = StreamingTensors::sliceDecoderOutput(decoderOut);
                const auto j = calls::predict(*joint_, {{"encoder", encStep}, {"decoder", decoderStep}}, jointPredictionOptions_);
                k = StreamingTensors::findMaxIndex(required(*j, "logits", "Joint failed"));
            } else {
                throw ASRError::processingFailed(noDecodePathMessage);
            }
            // h and c are dropped on blank. The next frame feeds the same token with the same old
            // state, so the decoder input is unchanged until a token is emitted.
            if (k == blank) break;
            emitToken(k, t, h, c, state);
            ++emitted;
        }
    }
}

// Scores up to K frames with one decoder run. This gives what frame by frame decoding looks for,
// because blanks leave the decoder state alone: its output holds for each frame up to and
// including the first non-blank one.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(const MLMultiArray& encoded,
                                                                          const MLMultiArray& encoderProj,
                                                                          std::int64_t numEncoderFrames,
                                                                          const Model& decoder,
                                                                          const Model& jointBatched, DecodeState& state) {
    // The number of frames the batched joint takes at once; shorter windows are padded to it.
    const std::int64_t k = jointNoEncProjBatchedK_;
    const std::int64_t blank = config_.blankIdx();
    // Kept between calls and rebuilt only when its row count no longer matches K.
    if (!encProjBatchReusable_ || encProjBatchReusable_.shape()[1] != k)
        encProjBatchReusable_ = MLMultiArray({1, k, kProjectionWidth}, MLMultiArrayDataType::float32);
    // The projection's own strides are used for reading, since its rows need not be packed like
    // those of the batch.
    const std::int64_t frameStride = encoderProj.strides()[1];
    const std::int64_t featureStride = encoderProj.strides()[2];
    if (numEncoderFrames < 1) return;

    // Captures by reference and reads the token when called, so a call after emitToken already
    // feeds the new one.
    auto tokenInput = [&] {
        if (tokenInputBuf_) {
            static_cast<std::int32_t*>(tokenInputBuf_.dataPointer())[0] = state.token;
            return tokenInputBuf_;
        }
        return calls::int32Array({1, 1}, state.token);
    };
    auto tokenLength = [&] { return tokenLenBuf_ ? tokenLenBuf_ : calls::int32Array({1}, 1); };

    std::int64_t t = 0;
    while (t < numEncoderFrames) {
        // The last window may be shorter. With K 4 and 10 frames, a hit in row 2 of the first
        // window resumes at frame 3; if frames 3 to 6 are blank, the window at 7 has 3 real rows
        // and one padded row.
        const std::int64_t length = std::min(k, numEncoderFrames - t);
        const auto start = calls::predict(
            *decoder, {{"token", tokenInput()}, {"token_length", tokenLength()}, {"h_in", state.h}, {"c_in", state.c}},
            decoderPredictionOptions_);
        const MLMultiArray decoderOut = required(*start, "decoder_out", "Speculative decoder failed");
        const MLMultiArray startH = required(*start, "h_out", "Speculative decoder failed");
        const MLMultiArray startC = required(*start, "c_out", "Speculative decoder failed");
        const MLMultiArray decoderStep = StreamingTensors::sliceDecoderOutput(decoderOut);

        float* batch = static_cast<float*>(encProjBatchReusable_.dataPointer());
        // The batch still holds the previous window, so rows past the end are cleared instead of
        // showing the model old frames. Their scores are not looked at.
        for (std::int64_t row = 0; row < k; ++row) {
            float* out = batch + row * kProjectionWidth;
            if (row < length) {
                const std::int64_t base = (t + row) * frameStride;
                for (std::int64_t d = 0; d < kProjectionWidth; ++d)
                    out[d] = StreamingTensors::elementAt(encoderProj, base + d * featureStride);
            } else {
                std::fill(out, out + kProjectionWidth, 0.0f);
            }
        }
        const auto scored = calls::predict(*jointBatched, {{"encoder_proj", encProjBatchReusable_}, {"decoder", decoderStep}},
                                           jointNoEncProjBatchedPredictionOptions_);
        const MLMultiArray logits = required(*scored, "logits", "Speculative joint_noencproj_batched failed");

        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // row, token
        // Stops at the first non-blank row: the rows after it were scored with a decoder output
        // that the new token makes outdated.
        for (std::int64_t row = 0; row < length; ++row) {
            const std::int64_t y = bestToken(logits, row, blank);
            if (y != blank) {
                hit = std::make_pair(row, y);
                break;
            }
        }
        ++specWindowsTotal_;
        if (!hit) {
            ++specWindowsAllBlank_;
            // No token, so the decoder state stays and the whole window is done.
            t += length;
            continue;
        }
        ++specWindowsHitNonBlank_;
        const std::int64_t f = t + hit->first;
        // startH and startC belong to the decoder run that scored this window, so they are the
        // states that go with its first token.
        emitToken(hit->second, f, startH, startC, state);

        // Drain the hit frame one symbol at a time.
        const MLMultiArray encStep = encoderStep(encoded, f);
        MLMultiArray projStep;
        // Without the projection model the step stays empty and the drain takes one of the
        // packagings fed with the encoder frame.
        if (decoderJointNoEncProj_) projStep = encoderProjStep(encoderProj, f);
        // One less than the limit because the batched joint already emitted a token on this frame:
        // 1 plus at most 9 makes 10.
        for (int drained = 0; drained < kMaxSymbolsPerFrame - 1;) {
            std::int64_t z;
            MLMultiArray h, c;
            if (decoderJointNoEncProj_ && projStep) {
                const auto r = calls::predict(*decoderJointNoEncProj_,
                                              {{"token", tokenInput()}, {"token_length", tokenLength()}, {"h_in", state.h},
                                               {"c_in", state.c}, {"encoder_proj", projStep}},
                                              decoderJointNoEncProjPredictionOptions_);
                z = StreamingTensors::findMaxIndex(required(*r, "logits", "Drain B3+B1 failed"));
                h = required(*r, "h_out", "Drain B3+B1 failed");
                c = required(*r, "c_out", "Drain B3+B1 failed");
            } else if (decoderJointArgmax_) {
                const auto r = calls::predict(*decoderJointArgmax_,
                                              {{"token", tokenInput()}, {"token_length", tokenLength()}, {"h_in", state.h},
                                               {"c_in", state.c}, {"encoder", encStep}},
                                              decoderJointArgmaxPredictionOptions_);
                const MLMultiArray id = required(*r, "token_id", "Drain B2 failed");
                h = required(*r, "h_out", "Drain B2 failed");
                c = required(*r, "c_out", "Drain B2 failed");
                z = static_cast<std::int32_t>(id.value(0));
            } else if (decoderJoint_) {
                const auto r = calls::predict(*decoderJoint_,
                                              {{"token", tokenInput()}, {"token_length", tokenLength()}, {"h_in", state.h},
                                               {"c_in", state.c}, {"encoder", encStep}},
                                              decoderJointPredictionOptions_);
                z = StreamingTensors::findMaxIndex(required(*r, "logits", "Drain B1 failed"));
                h = required(*r, "h_out", "Drain B1 failed");
                c = required(*r, "c_out", "Drain B1 failed");
            } else {
                // The bare pair; a set that reaches this path always has the
                // joint, but a missing one is refused rather than called.
                if (!joint_) throw ASRError::processingFailed(noDecodePathMessage);
                const auto d = calls::predict(
                    *decoder, {{"token", tokenInput()}, {"token_length", tokenLength()}, {"h_in", state.h}, {"c_in", state.c}},
                    std::nullopt);
                const MLMultiArray drainOut = required(*d, "decoder_out", "Drain decoder failed");
                h = required(*d, "h_out", "Drain decoder failed");
                c = required(*d, "c_out", "Drain decoder failed");
                const auto j = calls::predict(
                    *joint_, {{"encoder", encStep}, {"decoder", StreamingTensors::sliceDecoderOutput(drainOut)}}, std::nullopt);
                z = StreamingTensors::findMaxIndex(required(*j, "logits", "Drain joint failed"));
            }
            // Blank ends the frame and, as in greedyDecode, leaves the token and states as they
            // were.
            if (z == blank) break;
            emitToken(z, f, h, c, state);
            ++drained;
        }
        // Goes on right after the hit frame and not after the window, so the remaining rows are
        // scored again with the new decoder state.
        t = f + 1;
    }
}

}  // namespace brookvoice
