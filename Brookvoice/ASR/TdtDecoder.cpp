/*
 * Turns one window of encoder frames into tokens with timestamps, confidences and durations by
 * greedy transducer decoding. For each decision the joint model combines an encoder frame with the
 * latest predictor output; a blank only moves time on, while a token is recorded and fed back
 * through the predictor. The caller's TdtDecoderState carries the LSTM arrays, last token and time
 * jump from one window to the next, so the windows of a recording must be decoded in order with
 * the same state. When a language is given, label filters may replace a token before it is
 * recorded.
 */
#include "Brookvoice/ASR/TdtDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "Brookvoice/Foundation/ASRConstants.h"
#include "Brookvoice/Foundation/TokenLanguageFilter.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Token ids that applyEnglishBlocklist replaces when an allowed candidate exists. They are
// positions in one particular vocabulary, so they mean nothing for a model with another one. The
// set is built on the first call and shared afterwards.
const std::unordered_set<std::int64_t>& englishBlocklistIds() {
    static const std::unordered_set<std::int64_t> ids = {
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

namespace {

// Drops each word boundary marker and copies other bytes unchanged, so multi-byte characters stay
// whole. The marker must not be empty, or the loop would never advance. A token made only of
// markers gives an empty string, which both filters treat as having no script.
std::string withoutMarkers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, marker.size(), marker) == 0) {
            i += marker.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool isPunctuationToken(std::int64_t token) {
    for (int id : ASRConstants::punctuationTokens)
        if (id == token) return true;
    return false;
}

}  // namespace

float TdtDecoderV3::clampProbability(float value) {
    // Must come before the clamp: positive infinity gives 0 here, where the clamp alone would make
    // it 1. Finite values are cut to the range, so 1.3 becomes 1 and -0.2 becomes 0.
    if (!std::isfinite(value)) return 0.0f;
    return std::max(0.0f, std::min(value, 1.0f));
}

TdtDecoderV3::TdtDecoderV3(ASRConfig config, AppLogger logger) : logger(std::move(logger)), config(std::move(config)) {}

// Replaces a label in the wrong script by the candidate filterTopK picks for the language's
// script. Label and score change together or not at all. Blank, an id the vocabulary lacks and a
// marker-only token are left as they are, and so is the label when no candidate is found.
void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       const std::optional<Language>& language,
                                       const std::unordered_map<int, std::string>* vocabulary, std::int64_t blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const auto it = vocabulary->find(static_cast<int>(label));
    if (it == vocabulary->end()) return;
    const std::string remainder = withoutMarkers(it->second);
    if (remainder.empty()) return;
    const Script preferred = script(*language);
    if (TokenLanguageFilter::matches(remainder, preferred)) return;
    if (auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, preferred)) {
        label = choice->tokenId;
        score = clampProbability(choice->probability);
    }
}

// Picks the highest-scoring candidate that is not blank, not blocked, known to the vocabulary and
// in Latin script. If none qualifies, the blocked label stays with its old score.
void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score,
                                         const std::optional<std::vector<int>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits,
                                         const std::unordered_map<int, std::string>* vocabulary,
                                         std::int64_t blankId) {
    if (label == blankId || !englishBlocklistIds().contains(label) || !topKIds || !topKLogits || !vocabulary) return;
    // The two lists are parallel; the shorter length keeps the index inside both.
    const std::size_t m = std::min(topKIds->size(), topKLogits->size());
    if (m == 0) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < m; ++i) {
        const int id = (*topKIds)[i];
        if (id == blankId || englishBlocklistIds().contains(id)) continue;
        const auto it = vocabulary->find(id);
        if (it == vocabulary->end()) continue;
        const std::string text = withoutMarkers(it->second);
        // A marker-only candidate has no script to check and is accepted.
        if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin)) continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
    }
    if (!best) return;
    // The score is a softmax over the candidates alone, blocked ones included. Subtracting the
    // largest logit keeps exp from overflowing. With logits 2 (blocked) and 1 (chosen), the sum is
    // 1 + 0.368 and the score is 0.368 / 1.368, about 0.27.
    const float maxLogit = *std::max_element(topKLogits->begin(), topKLogits->end());
    double sum = 0;
    for (float logit : *topKLogits) sum += std::exp(static_cast<double>(logit - maxLogit));
    label = (*topKIds)[*best];
    score = sum > 0 ? static_cast<float>(std::exp(static_cast<double>((*topKLogits)[*best] - maxLogit)) / sum) : 0.0f;
}

// Decodes one window and updates the caller's state in place. If a model throws or the stop token
// fires midway, the LSTM arrays may already have advanced, so the state no longer matches the
// start of the window.
TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request, const InferenceModel& decoderModel,
                                              const InferenceModel& jointModel, TdtDecoderState& state,
                                              std::stop_token stop) const {
    const TdtConfig& tdt = config.tdtConfig;
    const std::int64_t blank = tdt.blankId;

    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    // Too short to decode: the result has no tokens and the caller's state is untouched.
    if (request.encoderSequenceLength < 2) return hypothesis;

    const EncoderFrameView view(request.encoderOutput, request.encoderSequenceLength, config.encoderHiddenSize);

    // Picks the first frame. An override wins; without a time jump the window starts at the
    // context adjustment. A zero jump with zero adjustment skips the standard overlap. Otherwise
    // the two are added and held at zero or above: jump 3 with adjustment -5 gives frame 0, jump 3
    // with adjustment 2 gives frame 5.
    std::int64_t start;
    if (request.initialTimeIndexOverride) {
        start = *request.initialTimeIndexOverride;
    } else if (!state.timeJump) {
        start = request.contextFrameAdjustment;
    } else if (*state.timeJump == 0 && request.contextFrameAdjustment == 0) {
        start = ASRConstants::standardOverlapFrames;
    } else {
        start = std::max<std::int64_t>(0, *state.timeJump + request.contextFrameAdjustment);
    }

    const std::int64_t effective = std::min(request.actualAudioFrames, request.encoderSequenceLength);
    const std::int64_t last = effective - 1;
    // The previous window's jump may pass over this whole window; the state, its time jump
    // included, then stays as it was.
    if (start >= effective) return hypothesis;
    hypothesis.lastToken = state.lastToken;
    std::int64_t t = start;
    // t may run past the end of the window and records by how much; u is the same position held at
    // the last frame, for use as an index.
    std::int64_t u = std::min(start, last);

    // Working arrays, made once for the whole window.
    MLMultiArray targets({1, 1}, MLMultiArrayDataType::int32);
    MLMultiArray targetLength({1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(targetLength.dataPointer())[0] = 1;
    const MLMultiArray encoderStep =
        ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    const MLMultiArray decoderStep =
        ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    float* encoderDest = static_cast<float*>(encoderStep.dataPointer());
    const std::int64_t encoderDestStride = encoderStep.strides()[1];
    const MLMultiArray tokenIdBacking({1, 1, 1}, MLMultiArrayDataType::int32);
    const MLMultiArray tokenProbBacking({1, 1, 1}, MLMultiArrayDataType::float32);
    const MLMultiArray durationBacking({1, 1, 1}, MLMultiArrayDataType::int32);
    platform::ml::MLPredictionOptions options;
    const TdtModelInference inference{&options};

    const bool needsTopK = request.language.has_value();
    std::unordered_map<int, std::string> filterVocabulary;
    const std::unordered_map<int, std::string>* filterVocabularyPointer = nullptr;
    if (needsTopK && request.vocabulary) {
        // The filters look tokens up by int, so ids outside that range are left out; a cast would
        // turn them into other ids.
        for (const auto& [id, text] : *request.vocabulary)
            if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max())
                filterVocabulary.emplace(static_cast<int>(id), text);
        filterVocabularyPointer = &filterVocabulary;
    }
    // English is excluded because the blocklist is there to remove English tokens from other
    // Latin-script languages.
    const bool blocklistApplies = request.language && script(*request.language) == Script::latin &&
                                  *request.language != Language::english && filterVocabularyPointer != nullptr;

    // Runs the prediction network for a token, writing the LSTM state into
    // the state's own arrays; returns its "decoder" output.
    auto runPredictor = [&](std::int64_t token) {
        static_cast<std::int32_t*>(targets.dataPointer())[0] = static_cast<std::int32_t>(token);
        platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"targets", targets}, {"target_length", targetLength}, {"h_in", state.hiddenState}, {"c_in", state.cellState}});
        // The input arrays double as output backings, so each call moves the LSTM on by one token.
        // A repeated call for the same token would advance it again.
        options.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
        const auto output = decoderModel.prediction(input, options);
        state.update(*output);
        auto value = output->featureValue("decoder");
        if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
        return value->multiArrayValue();
    };

    struct Step {
        std::int64_t label;
        float score;
        std::int64_t duration;
    };
    auto joint = [&](std::int64_t frame, bool filters) {
        auto decision = inference.runJointPrepared(view, frame, decoderStep, jointModel, encoderStep, encoderDest,
                                                   encoderDestStride, provider, tokenIdBacking, tokenProbBacking,
                                                   durationBacking, needsTopK);
        Step step{decision.token, clampProbability(decision.probability), 0};
        // The language filter runs first, so the blocklist sees the label it may have put in.
        // Neither touches the duration, which still comes from the model's original decision.
        if (filters) {
            tokenLanguageFilter(step.label, step.score, decision.topKIds, decision.topKLogits, request.language,
                                filterVocabularyPointer, blank);
            if (blocklistApplies && decision.topKIds && decision.topKLogits)
                applyEnglishBlocklist(step.label, step.score, decision.topKIds, decision.topKLogits,
                                      filterVocabularyPointer, blank);
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return step;
    };

    // Tokens before the emission threshold are left out of the result but still become lastToken.
    // With a threshold of 100, a token at frame 99 only updates lastToken, and one at frame 100 is
    // kept.
    auto record = [&](std::int64_t token, std::int64_t globalFrame, float score, std::int64_t duration) {
        if (!request.emitTokensAfterGlobalFrame || globalFrame >= *request.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(token);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(score);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += score;
        }
        hypothesis.lastToken = token;
    };

    const std::optional<MLMultiArray> initialPredictor = state.predictorOutput;
    bool primed = false;
    // A fresh state has no token to continue from, so the LSTM is zeroed and started with blank.
    if (!state.lastToken && !state.predictorOutput) {
        zeroFloatArray(state.hiddenState);
        zeroFloatArray(state.cellState);
        state.predictorOutput = runPredictor(blank);
        primed = true;
    }

    std::int64_t label = state.lastToken.value_or(blank);
    bool emitted = false;
    std::int64_t lastEmissionFrame = -1;
    std::int64_t emissionsAtFrame = 0;
    std::int64_t nonBlankEmissions = 0;

    while (t < effective) {
        platform::throwIfCancelled(stop);
        const MLMultiArray projection = state.predictorOutput ? *state.predictorOutput : runPredictor(label);
        TdtModelInference::normalizeDecoderProjection(projection, decoderStep);

        Step step = joint(u, true);
        std::int64_t skip;
        if (step.label == blank) {
            // A blank moves on by at least one frame; a duration of 0 would repeat the same
            // decision forever.
            skip = std::max<std::int64_t>(step.duration, 1);
        } else if (step.duration == 0) {
            // The first token on a frame may have duration 0 and leave time where it is, so a
            // second can follow. If that one also has duration 0, it moves on by one frame: two
            // such tokens at frame 7 leave t at 8.
            skip = (t == lastEmissionFrame && emissionsAtFrame > 0) ? 1 : 0;
        } else {
            skip = step.duration;
        }
        std::int64_t e = t;
        t += skip;
        u = std::min(t, last);

        // Passes over blanks without running the predictor, because a blank adds nothing to the
        // token history and the prepared projection stays valid. e follows the frame of the latest
        // decision, which becomes the token's timestamp.
        while (t < effective && step.label == blank) {
            platform::throwIfCancelled(stop);
            step = joint(u, true);
            e = t;
            skip = step.label == blank ? std::max<std::int64_t>(step.duration, 1) : step.duration;
            t += skip;
            u = std::min(t, last);
        }
        // A token is recorded only if its skip ends inside the window. With effective at 50, a
        // token at frame 48 with duration 2 brings t to 50 and ends the loop unrecorded.
        if (t >= effective || step.label == blank) break;

        // With a limit of 150, the 151st token ends the loop before it is recorded. Tokens held
        // back by the emission threshold count as well.
        if (++nonBlankEmissions > tdt.maxTokensPerChunk) break;
        record(step.label, e + request.globalFrameOffset, step.score, skip);
        state.predictorOutput = runPredictor(step.label);
        emitted = true;

        // Caps the tokens on one frame: once maxSymbolsPerStep is reached, time is pushed on by a
        // frame, at most to the last one, and the count starts afresh.
        bool forceOn = false;
        if (e == lastEmissionFrame) {
            ++emissionsAtFrame;
            forceOn = emissionsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            lastEmissionFrame = e;
            emissionsAtFrame = 1;
        } else {
            forceOn = true;
        }
        if (forceOn) {
            t = std::min(t + 1, last);
            u = t;
            emissionsAtFrame = 0;
            lastEmissionFrame = -1;
        }
        label = step.label;
    }

    // The final chunk has no successor to pick up late tokens, so a few more decisions are made
    // near its end, without the label filters. At most maxSymbolsPerStep are tried, and a run of
    // consecutiveBlankLimit blanks ends the pass early.
    if (request.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        const std::int64_t n = view.count;
        std::int64_t ft = t;
        std::int64_t blanks = 0;
        for (std::int64_t k = 0; k < tdt.maxSymbolsPerStep; ++k) {
            if (blanks >= tdt.consecutiveBlankLimit) break;
            platform::throwIfCancelled(stop);
            const MLMultiArray projection = state.predictorOutput ? *state.predictorOutput : runPredictor(label);
            // Cycles through the current position, the last frame and the one before it, each held
            // inside the view. With n, effective and ft all at 50, the frames are 49, 49 and 48.
            const std::int64_t frame = k % 3 == 0   ? std::min(n - 1, ft)
                                       : k % 3 == 1 ? std::min(n - 1, last)
                                                    : std::min(n - 1, std::max<std::int64_t>(effective - 2, 0));
            TdtModelInference::normalizeDecoderProjection(projection, decoderStep);
            const Step step = joint(frame, false);
            if (step.label == blank) {
                ++blanks;
            } else {
                // ft may equal effective, one past the end, so the timestamp is held at the last
                // frame.
                record(step.label, std::min(last, ft) + request.globalFrameOffset, step.score, step.duration);
                state.predictorOutput = runPredictor(step.label);
                emitted = true;
                blanks = 0;
                label = step.label;
            }
            ft = std::min(effective, ft + std::max<std::int64_t>(step.duration, 1));
        }
    }

    state.predictorOutput = primed ? std::nullopt : initialPredictor;
    // The hypothesis receives the lastToken and timeJump that held on entry; the new values go to
    // the caller's state below.
    TdtDecoderState working = state;
    working.lastToken = hypothesis.decState->lastToken;
    working.timeJump = hypothesis.decState->timeJump;
    hypothesis.decState = working;

    // A window without tokens keeps the earlier lastToken, so the next one still continues from
    // it.
    if (emitted) state.lastToken = label;
    // The jump is how far decoding ran past this window: t at 53 with effective at 50 gives 3.
    // After the last chunk it is cleared, so a later window does not inherit it.
    state.timeJump = request.isLastChunk ? std::nullopt : std::optional<std::int64_t>(t - effective);
    // After punctuation the cached output is dropped; the next window then runs the predictor on
    // lastToken before its first decision.
    if (state.lastToken && isPunctuationToken(*state.lastToken)) state.predictorOutput.reset();
    return hypothesis;
}

// Forces the blank id to 1024 whatever the base says, so a base with the default 8192 is corrected
// and one that already has 1024 is kept as it is.
TdtDecoderV2::TdtDecoderV2(const ASRConfig& base) : config(base) {
    if (base.tdtConfig.blankId != 1024) {
        TdtConfig tdt = base.tdtConfig;
        tdt.blankId = 1024;
        config = base.with(tdt, base.encoderHiddenSize);
    }
}

}  // namespace brookvoice
