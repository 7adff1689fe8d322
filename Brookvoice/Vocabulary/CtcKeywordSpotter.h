#pragma once
// Finds where each vocabulary term is spoken and how well the audio supports
// it: runs the CTC model pair over 16 kHz mono audio (15-second windows,
// longer audio in overlapping chunks whose outputs are joined), turns the
// CTC head's output into per-frame log-probabilities and searches every term
// with the word-spotting programme.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Vocabulary/CtcDPAlgorithm.h"
#include "Brookvoice/Vocabulary/CtcModels.h"
#include "Brookvoice/Vocabulary/CustomVocabularyContext.h"

namespace brookvoice {

class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;
        std::int64_t totalFrames = 0;
        std::int64_t startFrame = 0;  // inclusive
        std::int64_t endFrame = 0;    // exclusive
        double startTime = 0;
        double endTime = 0;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbMatrix logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
    };

    struct LogProbResult {
        LogProbMatrix logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    struct ConstrainedMatch {
        float score = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
    };

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    const AppLogger logger{"CtcKeywordSpotter"};
    std::int64_t blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;
    static constexpr bool debugMode = false;
    static constexpr float temperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    // Log-probabilities of the audio, then every term spotted in them.
    // Throws ASRError::processingFailed for a model that breaks the contract;
    // runtime errors pass through.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt,
                                                std::stop_token stop = {}) const;
    // The same over audio that need not sit in one array.
    SpotKeywordsResult spotKeywordsWithLogProbs(const AudioSampleSource& audio,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt,
                                                std::stop_token stop = {}) const;
    // Every term spotted in log-probabilities the caller already has. Without
    // a minimum score (or with one that is not a number) terms are searched
    // at -15; with one, longer terms are searched a little below it.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbMatrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The detections alone (no copy of the log-probabilities).
    std::vector<KeywordDetection> detectKeywords(const LogProbMatrix& logProbs, double frameDuration,
                                                 const CustomVocabularyContext& customVocabulary,
                                                 std::optional<float> minScore) const;
    // The best occurrence of the tokens inside frames [start, end).
    ConstrainedMatch ctcWordSpotConstrained(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                            std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

    // Per row: divided by the temperature (unless 1), log-normalised, and the
    // blank bias subtracted from the blank's entry.
    static LogProbMatrix applyLogSoftmax(const LogProbMatrix& rawLogits, std::int64_t blankId, float temperature,
                                         float blankBias);

    // The models over the whole audio (one pass, or chunks).
    LogProbResult computeLogProbs(const AudioSampleSource& audio, std::stop_token stop = {}) const;
    // The chunk plan of a clip: [start, end) sample ranges.
    static std::vector<std::pair<std::int64_t, std::int64_t>> chunkPlan(std::int64_t totalSamples);

private:
    LogProbResult computeWithStagedModels(std::span<const float> samples) const;

    CtcModels models_;
    std::int64_t blankId_;
};

}  // namespace brookvoice
