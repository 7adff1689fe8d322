// The word-centric rescoring pass and its candidate search (over the BK-tree
// or by scanning every term).
#include <algorithm>
#include <cmath>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

namespace brookvoice {

using number_text::format;

namespace {

// Square root of the shorter length over the longer, counted in characters. Four characters
// against nine give sqrt(4/9), about 0.67. It scales down joined-word matches whose lengths
// differ, and two empty strings give 1 so that nothing is divided by zero.
float lengthFactor(std::string_view q, std::string_view t) {
    const auto a = static_cast<float>(text::characterCount(q));
    const auto b = static_cast<float>(text::characterCount(t));
    const float longer = std::max(a, b);
    if (longer <= 0) return 1.0f;
    return std::sqrt(std::min(a, b) / longer);
}

std::int64_t wordCount(const std::string& normalized) {
    return static_cast<std::int64_t>(text::splitOnSpaces(normalized).size());
}

}  // namespace

// Scores vocabulary terms against the word alone, the word run together with its followers, and
// the word as the start of a phrase. Each accepted entry records how many transcript words it
// covers, so one term can appear several times with different spans. An empty word yields no
// candidates.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacent, float minSimilarityIn,
    std::optional<float> searchFloorIn) const {
    std::vector<CandidateMatch> accepted;
    if (normalizedWord.empty()) return accepted;
    const float minSimilarity = clampedThreshold(minSimilarityIn);
    // A term's own minimum replaces the general one, whether it is stricter or looser.
    auto threshold = [&](const CustomVocabularyTerm& term) {
        return term.minSimilarity ? *term.minSimilarity : minSimilarity;
    };
    auto accept = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= threshold(term)) accepted.push_back({term, similarity, span});
    };
    // The second word counts only if the first is there too, so a joined query covers consecutive
    // words without a gap.
    const bool hasFirst = !adjacent.empty() && !adjacent[0].empty();
    const bool hasSecond = adjacent.size() >= 2 && hasFirst && !adjacent[1].empty();

    if (useBKTree && bkTree) {
        // The floor widens only the tree search. Every hit must still pass its term's threshold in
        // accept, but a term with a looser minimum than the general one could be lost here if the
        // radius were based on the general value alone.
        const float searchFloor = searchFloorIn ? clampedThreshold(*searchFloorIn) : minSimilarity;
        const float floor = std::min(minSimilarity, searchFloor);
        const float spread = 1.0f - floor;
        // Turns the floor into a distance, rounded down. With a floor of 0.6, a ten-character
        // query may differ by about 4. Lengths below 3 count as 3, so a two-character word gets a
        // radius of 1 where 0.4 * 2 would have been cut to 0.
        auto radius = [&](const std::string& q) {
            const auto length = static_cast<float>(std::max<std::size_t>(text::characterCount(q), 3));
            return static_cast<std::int64_t>(spread * length);
        };
        // The word alone.
        for (const auto& found :
             bkTree->search(normalizedWord, std::min(bkTreeMaxDistance, radius(normalizedWord))))
            accept(found.term, stringSimilarity(normalizedWord, found.normalizedText), 1);
        // The word written together with the next one.
        if (hasFirst) {
            // Joined without a space, so "data" followed by "base" can meet the term "database". A
            // hit here covers two transcript words.
            const std::string q = normalizedWord + adjacent[0];
            for (const auto& found : bkTree->search(q, std::min(bkTreeMaxDistance, radius(q))))
                accept(found.term, stringSimilarity(q, found.normalizedText) * lengthFactor(q, found.normalizedText), 2);
        }
        // ... and with the next two.
        if (hasSecond) {
            const std::string q = normalizedWord + adjacent[0] + adjacent[1];
            const auto length = text::characterCount(q);
            // Three words joined need at least six characters, which keeps runs of tiny words from
            // matching. It also makes the minimum length of 3 used by radius unnecessary here.
            if (length >= 6) {
                const auto limit = static_cast<std::int64_t>(spread * static_cast<float>(length));
                for (const auto& found : bkTree->search(q, std::min(bkTreeMaxDistance, limit)))
                    accept(found.term, stringSimilarity(q, found.normalizedText) * lengthFactor(q, found.normalizedText),
                           3);
            }
        }
        // The word followed by up to three words, as a phrase.
        if (!adjacent.empty()) {
            // n counts the words in the phrase, the first one included. With three followers it
            // runs from 2 to 4, and a span of 4 arises only from phrases.
            const std::size_t last = std::min<std::size_t>(adjacent.size(), 3) + 1;
            for (std::size_t n = 2; n <= last; ++n) {
                std::vector<std::string> pieces{normalizedWord};
                pieces.insert(pieces.end(), adjacent.begin(), adjacent.begin() + static_cast<std::ptrdiff_t>(n - 1));
                const std::string q = text::join(pieces, " ");
                // Phrases get a cap one higher than the joined forms, though radius still limits
                // short ones. No length factor is applied to their similarity.
                for (const auto& found : bkTree->search(q, std::min(bkTreeMaxDistance + 1, radius(q))))
                    accept(found.term, stringSimilarity(q, found.normalizedText), static_cast<std::int64_t>(n));
            }
        }
    } else {
        // Used when the tree is switched off or absent. Every term is scored directly, so the
        // search floor plays no part. Unlike the tree branch, the kind of query depends on the
        // term: several words are compared with phrases, a single word with the lone and joined
        // forms.
        for (const auto& term : vocabulary.terms) {
            const std::string t = normalizeForSimilarity(term.text);
            if (t.empty()) continue;
            if (wordCount(t) > 1) {
                if (adjacent.empty()) continue;
                const std::size_t last = std::min<std::size_t>(adjacent.size(), 3);
                // k is the number of following words added, so the span is k + 1.
                for (std::size_t k = 1; k <= last; ++k) {
                    std::vector<std::string> pieces{normalizedWord};
                    pieces.insert(pieces.end(), adjacent.begin(), adjacent.begin() + static_cast<std::ptrdiff_t>(k));
                    accept(term, stringSimilarity(text::join(pieces, " "), t), static_cast<std::int64_t>(k + 1));
                }
                continue;
            }
            accept(term, stringSimilarity(normalizedWord, t), 1);
            if (hasFirst) {
                const std::string q = normalizedWord + adjacent[0];
                accept(term, stringSimilarity(q, t) * lengthFactor(q, t), 2);
            }
            if (hasSecond) {
                const std::string q = normalizedWord + adjacent[0] + adjacent[1];
                if (text::characterCount(q) >= 6) accept(term, stringSimilarity(q, t) * lengthFactor(q, t), 3);
            }
        }
    }
    // Best similarity first, and the longer span on a tie. The stable sort keeps remaining ties in
    // the order they were found, so the same input gives the same order.
    std::stable_sort(accepted.begin(), accepted.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return accepted;
}

// Goes through the words from left to right, finds candidates for each, filters them by cheap text
// rules and passes the survivors to evaluateInto together with the acoustic log probabilities. The
// transcript is not edited during the loop: finalizeReplacements is called once, after all words
// have been seen. Without words or log probabilities the transcript comes back unmodified.
RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                                       const std::vector<WordTiming>& wordTimings,
                                                                       const LogProbMatrix& logProbs,
                                                                       double frameDuration, float cbw,
                                                                       double marginSeconds, float minSimilarityIn) const {
    const float minSimilarity = clampedThreshold(minSimilarityIn);
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
    if (debugMode) {
        debugPassHeader("Word-Centric", "Words: " + std::to_string(wordTimings.size()) + ", Frames: " +
                                            std::to_string(logProbs.size()) + ", Vocab: " +
                                            std::to_string(vocabulary.terms.size()),
                        frameDuration, cbw, marginSeconds, minSimilarity);
        logger.debug(useBKTree ? "Mode: BK-tree O(W × log V)" : "Mode: Linear scan O(W × V)");
    }
    // The loop reads the original timings and leaves this copy alone, so word indices stay valid
    // until the final step.
    std::vector<WordTiming> working = wordTimings;
    std::unordered_set<std::int64_t> replaced;
    std::vector<PendingReplacement> pending;
    const auto vocabularySet = buildVocabularyNormalizedSet();

    // The loosest minimum among all terms. With a general 0.7 and one term at 0.5 the floor is
    // 0.5, and the radius for an eight-character word grows from 2 to 4 before the tree's cap
    // applies.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));

    const std::size_t W = wordTimings.size();
    std::vector<std::string> normalized(W);
    for (std::size_t i = 0; i < W; ++i) normalized[i] = normalizeForSimilarity(wordTimings[i].word);

    for (std::size_t w = 0; w < W; ++w) {
        if (normalized[w].empty()) continue;
        std::vector<std::string> following;
        // Takes at most three followers and stops at the first one that normalizes to nothing.
        // This keeps following[k] equal to normalized[w + 1 + k], which the span arithmetic below
        // depends on.
        for (std::size_t k = w + 1; k <= w + 3 && k < W && !normalized[k].empty(); ++k) following.push_back(normalized[k]);
        const auto candidates = findCandidateTermsForWord(normalized[w], following, minSimilarity, searchFloor);
        if (candidates.empty()) continue;
        if (debugMode) {
            std::vector<std::string> shown;
            for (std::size_t k = 0; k < candidates.size() && k < 5; ++k)
                shown.push_back(candidates[k].term.text + "(sim=" + format("%.2f", candidates[k].similarity) +
                                ", span=" + std::to_string(candidates[k].spanLength) + ")");
            logger.debug("  '" + wordTimings[w].word + "' -> " + std::to_string(candidates.size()) +
                         " candidates: " + text::join(shown, ", "));
        }
        // All candidates are considered, not just the best, so one word can lead to several
        // evaluations.
        for (const auto& candidate : candidates) {
            const auto& term = candidate.term;
            if (static_cast<std::int64_t>(text::characterCount(term.text)) < vocabulary.minTermLength) continue;
            const auto* tokens = term.tokens();
            if (!tokens || tokens->empty()) continue;
            const auto span = static_cast<std::size_t>(candidate.spanLength);
            // Keeps w + span - 1 a valid index for the lookups below.
            if (span < 1 || w + span > W) continue;
            std::vector<std::string> phraseWords, normalizedWords;
            for (std::size_t k = 0; k < span; ++k) {
                phraseWords.push_back(wordTimings[w + k].word);
                normalizedWords.push_back(normalized[w + k]);
            }
            const std::string phrase = span == 1 ? wordTimings[w].word : text::join(phraseWords, " ");
            // Joined with spaces even if the candidate matched the run-together form. "data base"
            // therefore still differs from "database" and can be replaced.
            const std::string spanNorm = span == 1 ? normalized[w] : text::join(normalizedWords, " ");
            // The words already equal the term once normalized, so there is nothing to correct.
            if (spanNorm == normalizeForSimilarity(term.text)) continue;
            // Words that are themselves a vocabulary entry are left alone, unless they are one of
            // this term's own forms, which may still be replaced by the term.
            if (vocabularySet.count(spanNorm)) {
                const auto forms = buildNormalizedForms(term);
                const bool isForm =
                    std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == spanNorm; });
                if (!isForm) {
                    if (debugMode)
                        logger.debug("  Skipping '" + term.text + "': phrase '" + phrase +
                                     "' matches another vocab term");
                    continue;
                }
            }
            float threshold = term.minSimilarity ? *term.minSimilarity : minSimilarity;
            // Spans of several words need at least 0.55, even when the term asks for less: a term
            // minimum of 0.4 is raised to 0.55 here.
            if (span >= 2) threshold = std::max(threshold, 0.55f);
            if (span == 1) {
                threshold = checkLengthRatioRules(normalized[w], term.text, candidate.similarity, threshold);
                // For a single word the stopword rules act as a veto, after the length rules have
                // set the threshold. For longer spans they supply the threshold instead.
                if (checkStopwordRules(normalized[w], 1, normalizedWords, term.text, threshold).shouldSkip) continue;
            } else {
                threshold = checkStopwordRules(normalized[w], static_cast<std::int64_t>(span), normalizedWords,
                                               term.text, threshold)
                                .threshold;
            }
            // Checked again because the rules above may have moved the threshold since the search.
            // The negated form also drops a NaN similarity.
            if (!(candidate.similarity >= threshold)) continue;
            CTCMatchCandidate match;
            match.originalPhrase = phrase;
            match.vocabTerm = term.text;
            match.vocabTokens = *tokens;
            match.similarity = candidate.similarity;
            match.spanLength = candidate.spanLength;
            for (std::size_t k = 0; k < span; ++k) match.spanIndices.push_back(static_cast<std::int64_t>(w + k));
            // The time window runs from the start of the first covered word to the end of the
            // last, so it includes pauses between them.
            match.spanStartTime = wordTimings[w].startTime;
            match.spanEndTime = wordTimings[w + span - 1].endTime;
            evaluateInto(match, logProbs, frameDuration, cbw, marginSeconds, pending);
        }
    }
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(pending, working, replaced, replacements);
}

}  // namespace brookvoice
