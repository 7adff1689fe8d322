// The term-centric rescoring pass and the spotter-anchored rescue.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Vocabulary/TextUnits.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

namespace brookvoice {

using number_text::format;
using number_text::shortest;

// The pass's words in the forms the comparisons need, each computed once.
struct VocabularyRescorer::PassText {
    struct Text {
        std::string normalized;
        CharacterCodes::Codes codes;
        std::uint64_t mask = 0;
        bool ready = false;
    };

    explicit PassText(const std::vector<WordTiming>& words) : words(words) {
        words_.resize(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) fill(words_[i], normalizeForSimilarity(words[i].word));
        pairs_.resize(words.size());
        triples_.resize(words.size());
        spans_.resize(words.size() * 5);
    }

    const std::vector<WordTiming>& words;

    const Text& word(std::size_t i) { return words_[i]; }

    // Word i and the next one or two, normalised and written together.
    const Text& glued(std::size_t i, std::size_t count) {
        Text& entry = count == 2 ? pairs_[i] : triples_[i];
        if (!entry.ready) {
            std::string joined = words_[i].normalized;
            for (std::size_t k = 1; k < count; ++k) joined += words_[i + k].normalized;
            fill(entry, std::move(joined));
        }
        return entry;
    }

    // Words s to s + length - 1 joined by single spaces, then normalised.
    const Text& span(std::size_t s, std::size_t length) {
        Text& entry = spans_[s * 5 + length];
        if (!entry.ready) {
            std::vector<std::string> pieces;
            for (std::size_t k = 0; k < length; ++k) pieces.push_back(words[s + k].word);
            fill(entry, normalizeForSimilarity(text::join(pieces, " ")));
        }
        return entry;
    }

    Text make(std::string normalized) {
        Text entry;
        fill(entry, std::move(normalized));
        return entry;
    }

    // The similarity of two normalised texts (already lower case). Below
    // `floor` only "below the floor" matters: the exact value is computed
    // only when it can reach it, and -1 stands for the rest.
    static float similarity(const Text& a, const Text& b, float floor) {
        const std::size_t m = std::max(a.codes.size(), b.codes.size());
        if (m < 1) return 1.0f;
        if (!(floor > 0.0f)) return 1.0f - static_cast<float>(editDistance(a.codes, b.codes)) / static_cast<float>(m);
        const auto limit = static_cast<std::size_t>(std::floor((1.0 - static_cast<double>(floor)) * m)) + 1;
        // Each character of one text missing from the other costs an edit.
        const auto missing = static_cast<std::size_t>(
            std::max(std::popcount(a.mask & ~b.mask), std::popcount(b.mask & ~a.mask)));
        if (missing > limit) return -1.0f;
        const std::size_t d = editDistanceWithin(a.codes, b.codes, limit);
        if (d > limit) return -1.0f;
        return 1.0f - static_cast<float>(d) / static_cast<float>(m);
    }

private:
    void fill(Text& entry, std::string normalized) {
        entry.codes = characters_.add(normalized);
        entry.mask = 0;
        for (auto code : entry.codes) entry.mask |= std::uint64_t{1} << (code % 64);
        entry.normalized = std::move(normalized);
        entry.ready = true;
    }

    CharacterCodes characters_;
    std::vector<Text> words_, pairs_, triples_, spans_;
};

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                                       const std::vector<WordTiming>& wordTimings,
                                                                       const LogProbMatrix& logProbs,
                                                                       double frameDuration, float cbw,
                                                                       double marginSeconds, float minSimilarityIn) const {
    const float minSimilarity = clampedThreshold(minSimilarityIn);
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
        logger.debug("Frame duration: " + format("%.4f", frameDuration) + "s");
        logger.debug("CBW: " + shortest(cbw) + ", Margin: " + shortest(marginSeconds) +
                     "s, MinSimilarity: " + shortest(minSimilarity));
    }

    std::vector<WordTiming> working = wordTimings;
    std::unordered_set<std::int64_t> replaced;
    std::vector<PendingReplacement> pending;
    const auto vocabularySet = buildVocabularyNormalizedSet();
    const std::size_t W = wordTimings.size();
    PassText pass(wordTimings);
    // Exact similarities below the thresholds are only needed for the
    // diagnostic lines.
    const bool prune = !debugMode;
    std::vector<char> inVocabulary(W);
    for (std::size_t i = 0; i < W; ++i) inVocabulary[i] = vocabularySet.count(pass.word(i).normalized) ? 1 : 0;

    auto evaluate = [&](const CustomVocabularyTerm& term, const std::vector<std::int64_t>& tokens, std::string phrase,
                        float similarity, std::size_t first, std::size_t length) {
        CTCMatchCandidate candidate;
        candidate.originalPhrase = std::move(phrase);
        candidate.vocabTerm = term.text;
        candidate.vocabTokens = tokens;
        candidate.similarity = similarity;
        candidate.spanLength = static_cast<std::int64_t>(length);
        for (std::size_t k = 0; k < length; ++k) candidate.spanIndices.push_back(static_cast<std::int64_t>(first + k));
        candidate.spanStartTime = wordTimings[first].startTime;
        candidate.spanEndTime = wordTimings[first + length - 1].endTime;
        evaluateInto(candidate, logProbs, frameDuration, cbw, marginSeconds, pending);
    };
    auto joinedWords = [&](std::size_t first, std::size_t length) {
        std::vector<std::string> pieces;
        for (std::size_t k = 0; k < length; ++k) pieces.push_back(wordTimings[first + k].word);
        return text::join(pieces, " ");
    };

    for (const auto& term : vocabulary.terms) {
        const float base = term.minSimilarity ? *term.minSimilarity : minSimilarity;
        const auto termLength = static_cast<std::int64_t>(text::characterCount(term.text));
        if (termLength < vocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            continue;
        }
        const auto* tokens = term.tokens();
        if (!tokens || tokens->empty()) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        const std::string termNorm = normalizeForSimilarity(term.text);
        std::unordered_set<std::string> formSet;
        std::vector<PassText::Text> multiForms, singleForms;
        std::int64_t largestMulti = 0, smallestMulti = std::numeric_limits<std::int64_t>::max();
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            if (form.wordCount >= 2) {
                multiForms.push_back(pass.make(form.normalized));
                largestMulti = std::max(largestMulti, form.wordCount);
                smallestMulti = std::min(smallestMulti, form.wordCount);
            } else if (form.wordCount == 1) {
                singleForms.push_back(pass.make(form.normalized));
            }
        }
        auto isOtherTerm = [&](const std::string& normalized) {
            return vocabularySet.count(normalized) && !formSet.count(normalized);
        };

        // Multi-word forms against spans of two to four words.
        if (!multiForms.empty()) {
            const std::int64_t maxSpan = std::min<std::int64_t>(largestMulti + 1, 4);
            const std::int64_t minSpan = std::max<std::int64_t>(smallestMulti, 2);
            if (minSpan > maxSpan) continue;
            const float spanThreshold = std::max(base, 0.55f);
            for (std::int64_t L = minSpan; L <= maxSpan && L <= static_cast<std::int64_t>(W); ++L) {
                const auto length = static_cast<std::size_t>(L);
                for (std::size_t s = 0; s + length <= W; ++s) {
                    const auto& spanText = pass.span(s, length);
                    if (spanText.normalized.empty() || spanText.normalized == termNorm) continue;
                    if (isOtherTerm(spanText.normalized)) {
                        if (debugMode)
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + joinedWords(s, length) +
                                         "' matches another vocab term");
                        continue;
                    }
                    float similarity = -1.0f;
                    for (const auto& form : multiForms)
                        similarity = std::max(similarity, PassText::similarity(spanText, form, prune ? spanThreshold : 0));
                    if (similarity >= spanThreshold)
                        evaluate(term, *tokens, joinedWords(s, length), similarity, s, length);
                }
            }
        }

        // One-word forms against single words and words run together.
        if (singleForms.empty()) continue;
        const float wordFloor = prune ? std::min(base, 0.9f) : 0.0f;
        const float runFloor = prune ? base : 0.0f;
        std::vector<float> singleBest(W, std::numeric_limits<float>::quiet_NaN());
        auto bestSingle = [&](std::size_t j) {
            if (std::isnan(singleBest[j])) {
                float best = 0.0f;
                for (const auto& form : singleForms)
                    best = std::max(best, PassText::similarity(pass.word(j), form, wordFloor));
                singleBest[j] = best;
            }
            return singleBest[j];
        };
        auto anyFormNear = [&](std::size_t j) {
            // "0.9 or more" with some form; pruned values stay below 0.9.
            return bestSingle(j) >= 0.9f;
        };
        for (std::size_t i = 0; i < W; ++i) {
            const auto& wn = pass.word(i).normalized;
            if (wn.empty() || wn == termNorm) continue;
            if (isOtherTerm(wn)) {
                if (debugMode)
                    logger.debug("  Skipping '" + term.text + "': word '" + wordTimings[i].word +
                                 "' matches another vocab term");
                continue;
            }
            float best = bestSingle(i);
            std::size_t span = 1;
            const bool hasNext = i + 1 < W && !pass.word(i + 1).normalized.empty();
            const bool hasAfter = i + 2 < W && !pass.word(i + 2).normalized.empty();
            if (hasNext) {
                if (termLength >= 4 && !anyFormNear(i + 1)) {
                    const auto& run = pass.glued(i, 2);
                    for (const auto& form : singleForms) {
                        const float value = PassText::similarity(form, run, runFloor);
                        if (value > best) {
                            best = value;
                            span = 2;
                        }
                    }
                }
                if (hasAfter && termLength >= 8 && !anyFormNear(i + 1) && !anyFormNear(i + 2)) {
                    const auto& run = pass.glued(i, 3);
                    for (const auto& form : singleForms) {
                        const float value = PassText::similarity(form, run, runFloor);
                        if (value > best) {
                            best = value;
                            span = 3;
                        }
                    }
                }
            }
            float threshold;
            if (span == 1) {
                threshold = checkLengthRatioRules(wn, term.text, best, base);
                if (stopwords().count(wn)) continue;
            } else {
                threshold = std::max(base, 0.55f);
                std::vector<std::string> spanWords;
                for (std::size_t k = 0; k < span; ++k) spanWords.push_back(pass.word(i + k).normalized);
                threshold = checkStopwordRules(wn, static_cast<std::int64_t>(span), spanWords, term.text, threshold)
                                .threshold;
            }
            if (best >= threshold)
                evaluate(term, *tokens, span == 1 ? wordTimings[i].word : joinedWords(i, span), best, i, span);
        }
    }

    if (config.spotterRescueEnabled &&
        static_cast<std::int64_t>(vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularySet,
                                         pending);
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(pending, working, replaced, replacements);
}

// MARK: - Spotter rescue

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start,
                                                          double end) {
    if (words.empty() || !(start < end)) return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < start) continue;
        if (words[i].startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    if (!collected.empty()) {
        std::vector<std::int64_t> run{collected.front()};
        for (std::size_t k = 1; k < collected.size() && collected[k] == run.back() + 1; ++k) run.push_back(collected[k]);
        return run;
    }
    const double middle = (start + end) / 2;
    std::size_t nearest = 0;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double distance = std::fabs((words[i].startTime + words[i].endTime) / 2 - middle);
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = i;
        }
    }
    return {static_cast<std::int64_t>(nearest)};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const LogProbMatrix& logProbs, double frameDuration,
                                                          float cbw, double marginSeconds,
                                                          const std::unordered_set<std::string>& vocabularySet,
                                                          std::vector<PendingReplacement>& pending) const {
    auto detections = spotter.detectKeywords(logProbs, frameDuration, vocabulary, -10.0f);
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (static_cast<std::int64_t>(text::characterCount(term.text)) < vocabulary.minTermLength) continue;
        const auto span = wordIndices(wordTimings, detection.startTime, detection.endTime);
        if (span.empty() || span.size() > 4) continue;
        const std::string key = term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
        if (!seen.insert(key).second) continue;

        std::vector<std::string> pieces;
        for (auto index : span) pieces.push_back(wordTimings[static_cast<std::size_t>(index)].word);
        const std::string spanText = text::join(pieces, " ");
        const std::string spanNorm = normalizeForSimilarity(spanText);
        const auto forms = buildNormalizedForms(term);
        const bool isForm = std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == spanNorm; });
        if (vocabularySet.count(spanNorm) && !isForm) continue;
        if (spanNorm == normalizeForSimilarity(term.text) || isForm) continue;
        const auto* tokens = term.tokens();
        if (!tokens || tokens->empty()) continue;
        const bool allStopwords = std::all_of(pieces.begin(), pieces.end(), [](const std::string& word) {
            return stopwords().count(normalizeForSimilarity(word)) > 0;
        });
        if (allStopwords) continue;
        float similarity = 0.0f;
        for (const auto& form : forms) similarity = std::max(similarity, stringSimilarity(spanNorm, form.normalized));
        const float floor = std::max(term.minSimilarity.value_or(0.0f),
                                     span.size() == 1 ? config.spotterRescueMinSimilarity
                                                      : config.spotterRescueMultiWordMinSimilarity);
        if (similarity < floor) {
            if (debugMode)
                logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + spanText + "': similarity " +
                             format("%.2f", similarity) + " < floor " + format("%.2f", floor) +
                             " (span=" + std::to_string(span.size()) + ")");
            continue;
        }
        CTCMatchCandidate candidate;
        candidate.originalPhrase = spanText;
        candidate.vocabTerm = term.text;
        candidate.vocabTokens = *tokens;
        candidate.similarity = similarity;
        candidate.spanLength = static_cast<std::int64_t>(span.size());
        candidate.spanIndices = span;
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(span.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        if (!result.shouldReplace) continue;
        if (debugMode)
            logger.debug("  [SPOTTER-RESCUE] '" + spanText + "' → '" + term.text + "' spotter=" +
                         format("%.2f", detection.score) + ", sim=" + format("%.2f", similarity));
        pending.push_back({candidate, std::move(result), similarity});
    }
}

}  // namespace brookvoice
