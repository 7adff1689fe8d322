/*
 * Spots custom vocabulary terms in audio by running a mel-spectrogram model and a CTC encoder,
 * then searching the resulting log-probabilities for each term's tokens. Audio longer than one
 * model input is cut into overlapping chunks, and the overlapping frames are averaged to form one
 * continuous matrix. detectKeywords passes that matrix to CtcDPAlgorithm term by term and converts
 * frame spans to seconds. Callers that already hold log-probabilities can skip the models and
 * enter at spotKeywordsFromLogProbs or ctcWordSpotConstrained. The frame duration must belong to
 * the same matrix, or the reported times will be off.
 */
#include "Brookvoice/Vocabulary/CtcKeywordSpotter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/ASR/TdtModelInference.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "platform/dispatch/Tasks.h"
#include "platform/ml/MLFeatureValue.h"

namespace brookvoice {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr float kLn2 = 0.6931472f;

// Log-softmax of one row in place. With temperature 1 and no bias, a row that is already
// log-normalised comes out unchanged apart from rounding, so both logits and log-probabilities can
// be passed in.
void logNormaliseRow(std::vector<float>& row, std::int64_t blankId, float temperature, float blankBias) {
    if (row.empty()) return;
    if (temperature != 1.0f)
        for (float& x : row) x /= temperature;
    // Subtracting the maximum keeps each exponent at or below 0, so exp can't overflow. The row
    // {1, 1} has sum 2 and becomes {-0.693, -0.693}.
    const float m = *std::max_element(row.begin(), row.end());
    float sum = 0;
    for (float x : row) sum += std::exp(x - m);
    const float logSum = std::log(sum);
    for (float& x : row) x = x - m - logSum;
    // The bias is applied after normalising, so the row no longer sums to probability 1. A
    // positive value makes blanks less likely and leaves the other tokens untouched.
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size()))
        row[static_cast<std::size_t>(blankId)] -= blankBias;
}

// Reads the CTC head's output, one log-normalised row per frame.
LogProbMatrix makeLogProbs(const MLMultiArray& output, std::int64_t blankId, float temperature, float blankBias) {
    const auto& shape = output.shape();
    std::int64_t T = 0, V = 0;
    bool timeMajor = true;
    // Rank 3 is read as [1, T, V] and rank 4 with the vocabulary on axis 1 and time on axis 3; the
    // remaining axes are read at index 0.
    if (shape.size() == 3) {
        T = shape[1];
        V = shape[2];
    } else if (shape.size() == 4) {
        V = shape[1];
        T = shape[3];
        timeMajor = false;
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeText(shape));
    }
    if (T < 1 || V < 1) return {};
    const auto& strides = output.strides();
    const auto type = output.dataType();
    const char* base = static_cast<const char*>(output.dataPointer());
    const std::size_t size = platform::ml::elementSize(type);
    auto element = [&](std::int64_t t, std::int64_t v) -> float {
        // Strides count elements, not bytes, hence the multiplication by the element size below.
        // Going through them keeps the read correct when rows are padded in memory.
        const std::int64_t offset = timeMajor ? t * strides[1] + v * strides[2] : v * strides[1] + t * strides[3];
        const char* p = base + offset * static_cast<std::int64_t>(size);
        switch (type) {
            case MLMultiArrayDataType::float32: return *reinterpret_cast<const float*>(p);
            case MLMultiArrayDataType::float16: return platform::ml::halfToFloat(*reinterpret_cast<const std::uint16_t*>(p));
            case MLMultiArrayDataType::float64: return static_cast<float>(*reinterpret_cast<const double*>(p));
            case MLMultiArrayDataType::int32: return static_cast<float>(*reinterpret_cast<const std::int32_t*>(p));
        }
        return 0;
    };
    LogProbMatrix rows(static_cast<std::size_t>(T));
    for (std::int64_t t = 0; t < T; ++t) {
        auto& row = rows[static_cast<std::size_t>(t)];
        row.resize(static_cast<std::size_t>(V));
        for (std::int64_t v = 0; v < V; ++v) row[static_cast<std::size_t>(v)] = element(t, v);
        logNormaliseRow(row, blankId, temperature, blankBias);
    }
    return rows;
}

// Drops the frames that cover only the unused end of the model's fixed-length input. With 128
// frames and a quarter of the input filled, 32 frames remain.
LogProbMatrix trimLogProbs(LogProbMatrix logProbs, std::int64_t validSamples) {
    const auto T = static_cast<std::int64_t>(logProbs.size());
    if (T == 0 || validSamples >= CtcKeywordSpotter::maxModelSamples) return logProbs;
    const double samplesPerFrame = static_cast<double>(CtcKeywordSpotter::maxModelSamples) / static_cast<double>(T);
    // Rounding up keeps a last frame that is only partly covered by real audio.
    const auto validFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(validSamples) / samplesPerFrame));
    const std::int64_t keep = std::max<std::int64_t>(1, std::min(T, validFrames));
    logProbs.resize(static_cast<std::size_t>(keep));
    return logProbs;
}

// The logarithm of the mean of two probabilities given as logarithms.
float logMean(float a, float b) {
    const float h = std::max(a, b);
    // With both values at negative infinity, a - h would be NaN. If only one is, its term becomes
    // 0 and the result is the other value minus ln 2, half its probability.
    if (h == -std::numeric_limits<float>::infinity()) return -std::numeric_limits<float>::infinity();
    return h + std::log(std::exp(a - h) + std::exp(b - h)) - kLn2;
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)), blankId_(blankId) {}

LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const LogProbMatrix& rawLogits, std::int64_t blankId, float temperature,
                                                 float blankBias) {
    LogProbMatrix rows = rawLogits;
    for (auto& row : rows) logNormaliseRow(row, blankId, temperature, blankBias);
    return rows;
}

// Runs both models on one stretch of audio and returns its trimmed, normalised frames. Samples
// beyond maxModelSamples are ignored, so longer audio has to be split beforehand, as
// computeLogProbs does.
CtcKeywordSpotter::LogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> samples) const {
    if (!models_.melSpectrogram || !models_.encoder) throw ASRError::notInitialized();
    const auto valid = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxModelSamples);

    // The audio input at the model's full length, in its declared shape and type.
    const auto& melInputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    MLMultiArray::Shape audioShape = {maxModelSamples};
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    // Shape and type follow the model's declaration where there is one: a rank-2 constraint adds a
    // leading axis of 1, and float16 selects half precision. Otherwise a one-dimensional float32
    // array is used.
    if (const auto it = melInputs.find("audio"); it != melInputs.end()) {
        const auto& constraint = it->second.multiArrayConstraint;
        if (constraint.shape.size() == 2) audioShape = {1, maxModelSamples};
        if (constraint.dataType == MLMultiArrayDataType::float16) audioType = MLMultiArrayDataType::float16;
    }
    MLMultiArray audio(audioShape, audioType);
    if (audioType == MLMultiArrayDataType::float32) {
        auto* data = static_cast<float*>(audio.dataPointer());
        std::copy(samples.begin(), samples.begin() + valid, data);
    } else {
        auto* data = static_cast<std::uint16_t*>(audio.dataPointer());
        for (std::int64_t i = 0; i < valid; ++i) data[i] = platform::ml::floatToHalf(samples[static_cast<std::size_t>(i)]);
    }
    // The array has the full model length, so the number of real samples is passed separately.
    MLMultiArray audioLength({1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(audioLength.dataPointer())[0] = static_cast<std::int32_t>(valid);
    const auto melOutput = models_.melSpectrogram->prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", audio}, {"audio_length", audioLength}}));

    const auto features = melOutput->featureValue("melspectrogram_features");
    if (!features || !features->multiArrayValue())
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    const MLMultiArray& mel = features->multiArrayValue();
    std::optional<std::int64_t> melFrames;
    if (const auto length = melOutput->featureValue("mel_length"); length && length->multiArrayValue() &&
                                                                    length->multiArrayValue().count() > 0)
        melFrames = static_cast<std::int64_t>(length->multiArrayValue().value(0));
    else if (!mel.shape().empty())
        melFrames = mel.shape().back();
    // For a rank-4 mel, axis 2 replaces whatever was found above, including a reported mel_length,
    // so this has to come after those cases.
    if (mel.shape().size() == 4) melFrames = mel.shape()[2];

    // The encoder's input.
    std::int64_t frames = melFrames ? *melFrames : (mel.shape().empty() ? 0 : mel.shape().back());
    // Also catches a mel with neither a length output nor a shape, for which frames is 0.
    if (frames < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    MLMultiArray melLength({1}, MLMultiArrayDataType::int32);
    // Clamping first keeps the narrowing conversion from wrapping.
    static_cast<std::int32_t*>(melLength.dataPointer())[0] =
        static_cast<std::int32_t>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
    std::map<std::string, MLMultiArray> encoderInput{{"melspectrogram_features", mel}, {"mel_length", melLength}};
    MLMultiArray one({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one.setValue(0, 1.0);
    encoderInput.emplace("input_1", one);
    const auto encoderOutput = models_.encoder->prediction(MLDictionaryFeatureProvider(encoderInput));

    // The raw head is preferred and the other output is only a fallback. Whichever is found goes
    // through the same normalisation, temperature and blank bias.
    auto head = encoderOutput->featureValue("ctc_head_raw_output");
    if (!head || !head->multiArrayValue()) head = encoderOutput->featureValue("ctc_head_output");
    if (!head || !head->multiArrayValue())
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    LogProbResult result;
    result.logProbs = trimLogProbs(makeLogProbs(head->multiArrayValue(), blankId_, temperature, blankBias), valid);
    result.totalFrames = static_cast<std::int64_t>(result.logProbs.size());
    // Seconds of real audio per kept frame: one second of samples over 10 frames gives 0.1. No
    // frames gives 0.0, which computeLogProbs treats as no result.
    result.frameDuration = result.totalFrames > 0 ? (static_cast<double>(valid) / static_cast<double>(result.totalFrames)) /
                                                        static_cast<double>(sampleRate)
                                                  : 0.0;
    result.audioSamplesUsed = valid;
    return result;
}

// Splits the audio into half-open sample ranges in which each chunk starts chunkOverlapSamples
// before the previous one ends. If the limit were 10 and the overlap 2, a total of 20 would give
// (0, 10), (8, 18), (16, 20). The overlap has to be smaller than the limit, or start would never
// advance.
std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::chunkPlan(std::int64_t total) {
    std::vector<std::pair<std::int64_t, std::int64_t>> plan;
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::int64_t start = 0; start < total; start += stride) {
        const std::int64_t end = std::min(total, start + maxModelSamples);
        plan.emplace_back(start, end);
        // Without this stop, a total of 18 in that example would add (16, 18), which the chunk
        // before already covers.
        if (end >= total) break;
    }
    return plan;
}

CtcKeywordSpotter::LogProbResult CtcKeywordSpotter::computeLogProbs(const AudioSampleSource& audio,
                                                                    std::stop_token stop) const {
    const std::int64_t total = audio.sampleCount();
    if (total <= 0) return {};
    std::vector<float> buffer;
    // Audio that fits one model input needs no stitching and keeps its own frame duration.
    if (total <= maxModelSamples) {
        buffer.resize(static_cast<std::size_t>(total));
        audio.copySamples(buffer.data(), 0, total);
        return computeWithStagedModels(buffer);
    }

    std::vector<LogProbResult> results;
    for (const auto& [start, end] : chunkPlan(total)) {
        // Cancellation is checked between chunks; a prediction that has started runs to its end.
        platform::throwIfCancelled(stop);
        buffer.assign(static_cast<std::size_t>(end - start), 0.0f);
        audio.copySamples(buffer.data(), start, end - start);
        results.push_back(computeWithStagedModels(buffer));
    }
    // The first chunk sets the time scale for the whole result and for the overlap below, so
    // without a positive duration there is nothing to stitch with.
    if (results.empty() || !(results.front().frameDuration > 0)) return {};
    const double frameDuration = results.front().frameDuration;
    const auto overlapFrames = static_cast<std::int64_t>(
        (static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate)) / frameDuration);

    LogProbMatrix joined;
    bool first = true;
    for (auto& result : results) {
        if (first) {
            if (result.logProbs.empty()) continue;
            joined = std::move(result.logProbs);
            first = false;
            continue;
        }
        const auto n = static_cast<std::int64_t>(result.logProbs.size());
        // The last m joined frames and the first m incoming ones describe the same audio. With 100
        // joined frames, 100 incoming and an overlap of 10, frames 90 to 99 are averaged with 0 to
        // 9, then 10 to 99 are appended, giving 190.
        const std::int64_t k = std::min(overlapFrames, static_cast<std::int64_t>(joined.size()));
        const std::int64_t m = std::min(k, n);
        const std::size_t base = joined.size() - static_cast<std::size_t>(m);
        for (std::int64_t i = 0; i < m; ++i) {
            auto& existing = joined[base + static_cast<std::size_t>(i)];
            const auto& incoming = result.logProbs[static_cast<std::size_t>(i)];
            // If the widths differ, the averaged row takes the narrower one; an empty row on
            // either side leaves the existing frame alone.
            const std::size_t width = std::min(existing.size(), incoming.size());
            if (width == 0) continue;
            std::vector<float> averaged(width);
            for (std::size_t v = 0; v < width; ++v) averaged[v] = logMean(existing[v], incoming[v]);
            existing = std::move(averaged);
        }
        if (k < n)
            for (std::int64_t i = m; i < n; ++i) joined.push_back(std::move(result.logProbs[static_cast<std::size_t>(i)]));
    }
    LogProbResult out;
    // The size has to be read before joined is moved from.
    out.totalFrames = static_cast<std::int64_t>(joined.size());
    out.logProbs = std::move(joined);
    out.frameDuration = frameDuration;
    out.audioSamplesUsed = total;
    return out;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::detectKeywords(
    const LogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    if (logProbs.empty()) return detections;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const auto& term : vocabulary.terms) {
        // Length is counted in characters rather than bytes, so accented or non-Latin terms aren't
        // overrated.
        if (static_cast<std::int64_t>(text::characterCount(term.text)) < vocabulary.minTermLength) continue;
        const auto* tokens = term.tokens();
        if (!tokens || tokens->empty()) continue;
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        // A minimum score that is not a number counts as none given.
        if (minScore && !std::isnan(*minScore)) {
            // Longer terms get a more lenient limit. Each token above the baseline lowers it by
            // one relaxation step, so two extra tokens turn -3 into -3 minus two steps. Wildcards
            // count as tokens here, and the default score is used without relaxation.
            const auto extra = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(tokens->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold = *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(extra);
        }
        // Merging is on, so overlapping or touching hits of one term become one detection. Terms
        // are searched independently, so hits of different terms may still overlap.
        for (const auto& occurrence : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
            detections.push_back({term, occurrence.score, totalFrames, occurrence.startFrame, occurrence.endFrame,
                                  static_cast<double>(occurrence.startFrame) * frameDuration,
                                  static_cast<double>(occurrence.endFrame) * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = detectKeywords(logProbs, frameDuration, vocabulary, minScore);
    // The caller keeps its matrix, so the result holds a copy.
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<std::int64_t>(logProbs.size());
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore,
    std::stop_token stop) const {
    if (audioSamples.empty()) return {};
    // The temporary source lives until the call returns, which is long enough because the search
    // finishes within it.
    return spotKeywordsWithLogProbs(ArrayAudioSampleSource(audioSamples), vocabulary, minScore, stop);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const AudioSampleSource& audio, const CustomVocabularyContext& vocabulary, std::optional<float> minScore,
    std::stop_token stop) const {
    LogProbResult computed = computeLogProbs(audio, stop);
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    // Detection reads the matrix, so it must run before the next line moves it into the result.
    result.detections = detectKeywords(computed.logProbs, computed.frameDuration, vocabulary, minScore);
    result.logProbs = std::move(computed.logProbs);
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    return result;
}

// Finds the single best placement of the tokens inside a frame window, without a score limit, so
// the caller has to judge the score. The window is clamped to the matrix, and the returned frames
// refer to the whole matrix, not the window.
CtcKeywordSpotter::ConstrainedMatch CtcKeywordSpotter::ctcWordSpotConstrained(
    const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokens, std::int64_t searchStartFrame,
    std::int64_t searchEndFrame) const {
    const auto T = static_cast<std::int64_t>(logProbs.size());
    const std::int64_t s = std::max<std::int64_t>(searchStartFrame, 0);
    const std::int64_t e = std::min(searchEndFrame, T);
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    // Nothing to search, or fewer frames than tokens below, gives negative infinity and an empty
    // span at s.
    if (tokens.empty() || e <= s) return {minusInfinity, s, s};
    const std::int64_t frames = e - s;
    const auto N = static_cast<std::int64_t>(tokens.size());
    if (frames < N) return {minusInfinity, s, s};
    const std::span<const std::vector<float>> window(logProbs.data() + s, static_cast<std::size_t>(frames));
    const auto tables = CtcDPAlgorithm::fillDPTable(window, tokens, blankId_);
    // Row 0 stands for no match. If no later row is reachable, the span is empty at s and the
    // score is a huge negative finite number rather than negative infinity. The strict comparison
    // keeps the earliest of equally good ends.
    std::int64_t bestRow = 0;
    float best = CtcDPAlgorithm::unreachable;
    for (std::int64_t t = N; t <= frames; ++t) {
        if (tables.score(t, N) > best) {
            best = tables.score(t, N);
            bestRow = t;
        }
    }
    const std::int64_t n = CtcDPAlgorithm::nonWildcardCount(tokens);
    // The same per-token scale as ctcWordSpotMultiple, so scores from both can be compared.
    const float score = n > 0 ? best / static_cast<float>(n) : best;
    // The tables count from the start of the window: with s = 40, a path starting at its frame 5
    // is reported at 45.
    return {score, s + tables.start(bestRow, N), s + tables.end(bestRow, N)};
}

}  // namespace brookvoice
