#pragma once
// Corrects a recognised transcript towards a custom vocabulary: where the
// letters of recognised words resemble a term, the CTC log-probabilities of
// the same audio decide whether the term or the words were spoken, and the
// term replaces the words where it wins.
//
// A rescorer is an immutable value; every call keeps its working state to
// itself, so copies may be used from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Vocabulary/BKTree.h"
#include "Brookvoice/Vocabulary/CtcKeywordSpotter.h"
#include "Brookvoice/Vocabulary/CtcTokenizer.h"
#include "Brookvoice/Vocabulary/CustomVocabularyContext.h"

namespace brookvoice {

// One applied (or, in a match result, considered) replacement.
struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
};

struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
};

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // The environment-backed defaults, read once per process.
        static const Config& defaultConfig();
        // The weight added to a term's CTC score for a term of that many
        // tokens: tapered below the pivot, raised above the reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    };

    // The rescorer's word record (the recogniser's own word timing).
    using WordTiming = brookvoice::WordTiming;

    struct CTCMatchCandidate {
        std::string originalPhrase;
        std::string vocabTerm;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        std::int64_t spanLength = 1;
        std::vector<std::int64_t> spanIndices;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct NormalizedForm {
        std::string normalized;
        std::int64_t wordCount = 0;
        bool operator==(const NormalizedForm&) const = default;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        std::int64_t spanLength = 1;
    };

    const AppLogger logger{"VocabularyRescorer"};
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;
    bool debugMode = false;
    bool useBKTree = false;
    std::shared_ptr<const BKTree> bkTree;
    std::int64_t bkTreeMaxDistance = 3;
    Config config;

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config);

    // Loads the CTC tokenizer from the folder (default: the 110M variant's
    // model folder) and builds a rescorer with the term-centric pass. Throws
    // CtcTokenizer::Error.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                     Config config = Config::defaultConfig(),
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    // Words from token timings: a piece that begins with U+2581 or a space
    // starts a word; "<blank>", "<pad>" and empty pieces are skipped.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // The public entry point: word timings from the tokens, then the pass
    // that `useBKTree` selects. Never fails. A similarity threshold outside
    // 0...1 is clamped (one that is not a number counts as 0).
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // Term by term: spans and words that resemble each term.
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Word by word: candidate terms for each word and its neighbours.
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;

    // Letters, marks, digits, "'" and "-" kept, lower-cased, blanks folded
    // into single spaces, other characters dropped.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 - edit distance / longer length, over lower-cased characters.
    static float stringSimilarity(std::string_view a, std::string_view b);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    // The replacement with the capital initial of the recognised word.
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);

    // Scores the term and the recognised words on the CTC frames around the
    // span. A frame duration that is not a positive finite number, or span
    // times that are not numbers, make no replacement.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    struct StopwordDecision {
        bool shouldSkip = false;
        float threshold = 0;
    };
    StopwordDecision checkStopwordRules(std::string_view normalizedWord, std::int64_t spanLength,
                                        const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                        float currentThreshold) const;
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // Orders the winners, applies those that do not overlap an earlier one
    // and builds the output.
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<WordTiming>& modifiedWords, std::unordered_set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements) const;

    // Terms the spotter hears, proposed over the words they overlap.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbMatrix& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements) const;
    static std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end);

    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;

    // A similarity threshold brought into 0...1 (one that is not a number
    // counts as 0).
    static float clampedThreshold(float value);

private:
    struct PassText;
    void debugPassHeader(const std::string& pass, const std::string& counts, double frameDuration, float cbw,
                         double marginSeconds, float minSimilarity) const;
    void evaluateInto(const CTCMatchCandidate& candidate, const LogProbMatrix& logProbs, double frameDuration, float cbw,
                      double marginSeconds, std::vector<PendingReplacement>& pending) const;
};

}  // namespace brookvoice
