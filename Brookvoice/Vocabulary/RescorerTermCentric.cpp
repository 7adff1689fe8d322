// The term-centric rescoring pass and the spotter-anchored rescue.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

namespace brookvoice {

using number_text::format;

// The pass's words in the forms the comparisons need, each computed once;
// a word (or run of words) that occurs again shares its entry.
struct VocabularyRescorer::PassText {
    // One normalised text with the two forms derived from it. `ready` matters for spans_, where
    // looking up a new key creates an empty entry that still has to be filled.
    struct Text {
        std::string normalized;
        CharacterCodes::Codes codes;
        CharacterBag bag;
        bool ready = false;
    };

    // Pairs and triples join the normalised words without a space, so "brook" and "voice" give
    // "brookvoice" and can match a one-word form. The last position has no pair and the last two
    // have no triple; their id stays 0 as a filler, so a caller must check that the following
    // words exist before it uses pairIds or tripleIds.
    explicit PassText(const std::vector<WordTiming>& words) : words(words) {
        const std::size_t W = words.size();
        wordIds.resize(W);
        for (std::size_t i = 0; i < W; ++i) wordIds[i] = intern(words_, wordIndex_, normalizeForSimilarity(words[i].word));
        pairIds.assign(W, 0);
        tripleIds.assign(W, 0);
        for (std::size_t i = 0; i + 1 < W; ++i) {
            pairIds[i] = intern(pairs_, pairIndex_, word(i).normalized + word(i + 1).normalized);
            if (i + 2 < W) tripleIds[i] = intern(triples_, tripleIndex_, pairs_[pairIds[i]].normalized + word(i + 2).normalized);
        }
    }

    // A reference, not a copy: the caller's words must outlive this object, as span() still reads
    // them after construction.
    const std::vector<WordTiming>& words;
    // Entry numbers of each position's word, pair and triple.
    std::vector<std::uint32_t> wordIds, pairIds, tripleIds;

    const Text& word(std::size_t i) const { return words_[wordIds[i]]; }
    std::size_t distinctWords() const { return words_.size(); }
    std::size_t distinctPairs() const { return pairs_.size(); }
    std::size_t distinctTriples() const { return triples_.size(); }
    const Text& wordEntry(std::uint32_t id) const { return words_[id]; }
    const Text& pairEntry(std::uint32_t id) const { return pairs_[id]; }
    const Text& tripleEntry(std::uint32_t id) const { return triples_[id]; }

    // Words s to s + length - 1 joined by single spaces, then normalised.
    const Text& span(std::size_t s, std::size_t length) {
        // The key is unique only while length is below 5: start 2 with length 3 gives 13, and no
        // other start with a length of 1 to 4 does. Longer spans would need a larger factor.
        // References to map elements survive later insertions, so the returned entry stays valid.
        Text& entry = spans_[s * 5 + length];
        if (!entry.ready) {
            std::vector<std::string> pieces;
            for (std::size_t k = 0; k < length; ++k) pieces.push_back(words[s + k].word);
            fill(entry, normalizeForSimilarity(text::join(pieces, " ")));
        }
        return entry;
    }

    // Prepares a term's form through the same characters_ object as the words, so both sides of a
    // comparison get their codes from one place. The result is not interned; the caller owns it.
    Text make(std::string normalized) {
        Text entry;
        fill(entry, std::move(normalized));
        return entry;
    }

    // The similarity of two normalised texts (already lower case). Below
    // `floor` only "below the floor" matters: the exact value is computed
    // only when it can reach it, and -1 stands for the rest.
    static float similarity(const Text& a, const Text& b, float floor) {
        // The longer text sets the scale: one edit in ten characters gives 0.9. Two empty texts
        // count as equal, which also avoids dividing by zero.
        const std::size_t m = std::max(a.codes.size(), b.codes.size());
        if (m < 1) return 1.0f;
        if (!(floor > 0.0f)) return 1.0f - static_cast<float>(editDistance(a.codes, b.codes)) / static_cast<float>(m);
        // The largest distance that can still reach the floor, plus one for rounding. With floor
        // 0.6 and m = 5 the stored float lies just above 0.6, so the product is just under 2 and
        // rounds down to 1; the extra one lets distance 2 through, whose similarity is 0.6 up to
        // rounding. A result slightly under the floor can therefore come back instead of -1, so
        // callers still compare with their threshold.
        const auto limit = static_cast<std::size_t>(std::floor((1.0 - static_cast<double>(floor)) * m)) + 1;
        const std::size_t gap = a.codes.size() > b.codes.size() ? a.codes.size() - b.codes.size()
                                                                : b.codes.size() - a.codes.size();
        // Cheap tests before the edit distance. Two texts differ by at least their difference in
        // length, and the bag distance must likewise never exceed the edit distance, or real
        // matches would be dropped here.
        if (gap > limit || CharacterBag::distance(a.bag, b.bag) > limit) return -1.0f;
        const std::size_t d = editDistanceWithin(a.codes, b.codes, limit);
        if (d > limit) return -1.0f;
        return 1.0f - static_cast<float>(d) / static_cast<float>(m);
    }

private:
    // Ids are positions in `entries`, given in order of first appearance: the words "the cat the"
    // get 0, 1, 0. try_emplace copies the text into the key, so it can still be moved into the
    // entry afterwards. Adding an entry may move the vector's storage, so no reference into the
    // same vector may be held across a call.
    std::uint32_t intern(std::vector<Text>& entries, std::unordered_map<std::string, std::uint32_t>& index,
                         std::string normalized) {
        const auto [it, added] = index.try_emplace(normalized, static_cast<std::uint32_t>(entries.size()));
        if (added) {
            entries.emplace_back();
            fill(entries.back(), std::move(normalized));
        }
        return it->second;
    }

    // The codes must be taken before `normalized` is moved away, and the bag is built from the
    // codes.
    void fill(Text& entry, std::string normalized) {
        entry.codes = characters_.add(normalized);
        entry.bag = CharacterBag::of(entry.codes);
        entry.normalized = std::move(normalized);
        entry.ready = true;
    }

    CharacterCodes characters_;
    std::vector<Text> words_, pairs_, triples_;
    std::unordered_map<std::size_t, Text> spans_;
    std::unordered_map<std::string, std::uint32_t> wordIndex_, pairIndex_, tripleIndex_;
};

// Goes term by term through the transcript and gathers candidate replacements in `pending`:
// multi-word forms against spans of words, one-word forms against words and runs of words, then
// the spotter's own detections. Candidates may overlap or compete for the same words; nothing is
// replaced during the search, and finalizeReplacements gets the whole list at the end. Without
// words or frames the transcript comes back unchanged.
RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                                       const std::vector<WordTiming>& wordTimings,
                                                                       const LogProbMatrix& logProbs,
                                                                       double frameDuration, float cbw,
                                                                       double marginSeconds, float minSimilarityIn) const {
    const float minSimilarity = clampedThreshold(minSimilarityIn);
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
    if (debugMode)
        debugPassHeader("Term-Centric", "Words: " + std::to_string(wordTimings.size()) + ", Frames: " +
                                            std::to_string(logProbs.size()),
                        frameDuration, cbw, marginSeconds, minSimilarity);

    std::vector<WordTiming> working = wordTimings;
    std::unordered_set<std::int64_t> replaced;
    std::vector<PendingReplacement> pending;
    const auto vocabularySet = buildVocabularyNormalizedSet();
    const std::size_t W = wordTimings.size();
    PassText pass(wordTimings);
    // Exact similarities below the thresholds are only needed for the
    // diagnostic lines.
    const bool prune = !debugMode;
    // One flag per distinct word, indexed by word id, so the set is searched once for a word
    // however often it occurs.
    std::vector<char> inVocabulary(pass.distinctWords());
    for (std::uint32_t id = 0; id < inVocabulary.size(); ++id)
        inVocabulary[id] = vocabularySet.count(pass.wordEntry(id).normalized) ? 1 : 0;
    // Declared outside the term loop so that assign() can reuse their storage; their contents
    // belong to one term at a time.
    std::vector<float> singleBest, pairBest, tripleBest;

    // Turns `length` consecutive words into a candidate and hands it to evaluateInto along with
    // `pending`. With first 4 and length 3 the indices are 4, 5 and 6, the start time is that of
    // word 4 and the end time that of word 6. The length must be at least 1.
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
        // A term's own threshold takes the place of the pass's, even when it is lower.
        const float base = term.minSimilarity ? *term.minSimilarity : minSimilarity;
        const auto termLength = static_cast<std::int64_t>(text::characterCount(term.text));
        if (termLength < vocabulary.minTermLength) {
            if (debugMode)
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            continue;
        }
        const auto* tokens = term.tokens();
        // Without token ids there is nothing to score against the log probabilities, so the term
        // is left out.
        if (!tokens || tokens->empty()) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        const std::string termNorm = normalizeForSimilarity(term.text);
        std::unordered_set<std::string> formSet;
        std::vector<PassText::Text> multiForms, singleForms;
        std::int64_t largestMulti = 0, smallestMulti = std::numeric_limits<std::int64_t>::max();
        // Forms are split by word count because the two groups are compared differently below:
        // several words against spans joined with spaces, one word against words run together
        // without them.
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
        // Text that already spells a different vocabulary term must not be overwritten by this
        // one. A spelling shared with this term's own forms is still allowed.
        auto isOtherTerm = [&](const std::string& normalized) {
            return vocabularySet.count(normalized) && !formSet.count(normalized);
        };

        // Multi-word forms against spans of two to four words.
        if (!multiForms.empty()) {
            // Spans may be one word longer than the longest form, since a word may have been heard
            // as two, but never longer than four. Two-word forms alone give spans of 2 and 3
            // words.
            const std::int64_t maxSpan = std::min<std::int64_t>(largestMulti + 1, 4);
            const std::int64_t minSpan = std::max<std::int64_t>(smallestMulti, 2);
            if (minSpan > maxSpan) continue;
            // Spans need at least 0.55 even when the base is lower: a base of 0.52 is raised to
            // 0.55, while 0.7 stays.
            const float spanThreshold = std::max(base, 0.55f);
            for (std::int64_t L = minSpan; L <= maxSpan && L <= static_cast<std::int64_t>(W); ++L) {
                const auto length = static_cast<std::size_t>(L);
                for (std::size_t s = 0; s + length <= W; ++s) {
                    const auto& spanText = pass.span(s, length);
                    // A span that already reads as the term needs no change. One that equals
                    // another form of the term goes on and scores 1, so that it can be replaced by
                    // the term's text.
                    if (spanText.normalized.empty() || spanText.normalized == termNorm) continue;
                    if (isOtherTerm(spanText.normalized)) {
                        if (debugMode)
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + joinedWords(s, length) +
                                         "' matches another vocab term");
                        continue;
                    }
                    // Starts at -1, the value for "below the floor", so a span that no form
                    // reaches fails the threshold test. In debug mode the floor is 0, which makes
                    // the logged values exact.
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
        // The cached word value also answers whether a word is at 0.9 or more, so its floor may
        // not exceed 0.9. With a base of 0.95 and that as the floor, a word at 0.92 could come
        // back as -1 and anyFormNear would miss it. Runs have no such second use and take the base
        // itself.
        const float wordFloor = prune ? std::min(base, 0.9f) : 0.0f;
        const float runFloor = prune ? base : 0.0f;
        // The best similarity of a word (or run) with a one-word form, per
        // distinct word (or run): NaN until computed.
        constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
        // Refilled for each term, as the values depend on its forms.
        singleBest.assign(pass.distinctWords(), unknown);
        pairBest.assign(pass.distinctPairs(), unknown);
        tripleBest.assign(pass.distinctTriples(), unknown);
        // Computes a value at the first request and returns the stored one afterwards, so one
        // cache must always be used with the same floor and start. NaN can mark an empty slot
        // because a similarity is never NaN.
        auto bestOver = [&](std::vector<float>& cache, std::uint32_t id, const PassText::Text& text, float floor,
                            float start) {
            if (std::isnan(cache[id])) {
                float best = start;
                for (const auto& form : singleForms) best = std::max(best, PassText::similarity(form, text, floor));
                cache[id] = best;
            }
            return cache[id];
        };
        // At least 0, as the pass starts from 0.
        auto bestSingle = [&](std::size_t j) {
            return bestOver(singleBest, pass.wordIds[j], pass.word(j), wordFloor, 0.0f);
        };
        // "0.9 or more" with some form; skipped values stay below 0.9.
        auto anyFormNear = [&](std::size_t j) { return bestSingle(j) >= 0.9f; };
        for (std::size_t i = 0; i < W; ++i) {
            const auto& wn = pass.word(i).normalized;
            if (wn.empty() || wn == termNorm) continue;
            if (inVocabulary[pass.wordIds[i]] && !formSet.count(wn)) {
                if (debugMode)
                    logger.debug("  Skipping '" + term.text + "': word '" + wordTimings[i].word +
                                 "' matches another vocab term");
                continue;
            }
            float best = bestSingle(i);
            std::size_t span = 1;
            // These checks also guard the filler ids: pairIds[i] is read only when word i + 1
            // exists, and tripleIds[i] only when word i + 2 does. A following word that normalises
            // to nothing ends the run.
            const bool hasNext = i + 1 < W && !pass.word(i + 1).normalized.empty();
            const bool hasAfter = i + 2 < W && !pass.word(i + 2).normalized.empty();
            if (hasNext) {
                // A next word that nearly matches by itself must not be joined to the one before
                // it. For "my brookvoice" and the term "Brookvoice", the pair "mybrookvoice" is 2
                // edits from the form in 12 characters, about 0.83, and could swallow "my"; since
                // the second word scores 1, the pair is not tried.
                if (termLength >= 4 && !anyFormNear(i + 1)) {
                    const std::uint32_t id = pass.pairIds[i];
                    const float value = bestOver(pairBest, id, pass.pairEntry(id), runFloor, -1.0f);
                    // Strictly greater, so on a tie the shorter span stays. A run below its floor
                    // is -1 and cannot win, as `best` is at least 0.
                    if (value > best) {
                        best = value;
                        span = 2;
                    }
                }
                // Three words are tried only for terms of 8 characters or more, and only if
                // neither following word is a near match alone.
                if (hasAfter && termLength >= 8 && !anyFormNear(i + 1) && !anyFormNear(i + 2)) {
                    const std::uint32_t id = pass.tripleIds[i];
                    const float value = bestOver(tripleBest, id, pass.tripleEntry(id), runFloor, -1.0f);
                    if (value > best) {
                        best = value;
                        span = 3;
                    }
                }
            }
            // Every threshold is at least the base one.
            if (prune && best < base) continue;
            float threshold;
            // A single word gets its threshold from the length rules and is dropped if it is a
            // stopword. A run starts from at least 0.55, and the stopword rules then settle its
            // threshold from the normalised words in it.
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

    // The rescue adds to the same `pending` list, so it must run before finalizeReplacements. It
    // is left out for vocabularies above the size limit.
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
    // Maps a time interval to word positions. An empty or reversed interval gives none, and the
    // negated test also catches NaN. With words and a proper interval there is at least one
    // position, thanks to the nearest-word fallback below.
    if (words.empty() || !(start < end)) return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Touching counts as overlap: a word that ends exactly at `start` is kept. The break below
        // relies on words sorted by start time.
        if (words[i].endTime < start) continue;
        if (words[i].startTime > end) break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    if (!collected.empty()) {
        // Keeps only the first unbroken run, since callers treat the result as consecutive words.
        // With words at 0 to 2.0, 0.2 to 0.5 and 2.5 to 3.0 and the interval 1 to 4, positions 0
        // and 2 are collected and only 0 is returned.
        std::vector<std::int64_t> run{collected.front()};
        for (std::size_t k = 1; k < collected.size() && collected[k] == run.back() + 1; ++k) run.push_back(collected[k]);
        return run;
    }
    // The interval falls where no word is, so the word with the nearest midpoint is taken. For 2.0
    // to 2.4 the middle is 2.2; a word at 1.0 to 1.8 is 0.8 away and one at 2.6 to 3.0 is 0.6
    // away, so the second wins. A tie goes to the earlier word.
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

// Works from the sound towards the text: the spotter says when a term was heard, wordIndices finds
// the words written at that time, and the pair must pass the text checks and the CTC comparison
// before it joins `pending`. This can propose spans that the term loop's similarity thresholds
// turned down.
void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const LogProbMatrix& logProbs, double frameDuration,
                                                          float cbw, double marginSeconds,
                                                          const std::unordered_set<std::string>& vocabularySet,
                                                          std::vector<PendingReplacement>& pending) const {
    auto detections = spotter.detectKeywords(logProbs, frameDuration, vocabulary, -10.0f);
    if (detections.empty()) return;
    // Best score first, so that when several detections fall on the same words the `seen` check
    // keeps the strongest; equal scores stay in the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (static_cast<std::int64_t>(text::characterCount(term.text)) < vocabulary.minTermLength) continue;
        const auto span = wordIndices(wordTimings, detection.startTime, detection.endTime);
        if (span.empty() || span.size() > 4) continue;
        // The span is consecutive, so its first position and size identify it, as in
        // "brookvoice:12:2". Terms that differ only in case share a key.
        const std::string key = term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
        if (!seen.insert(key).second) continue;

        std::vector<std::string> pieces;
        for (auto index : span) pieces.push_back(wordTimings[static_cast<std::size_t>(index)].word);
        const std::string spanText = text::join(pieces, " ");
        const std::string spanNorm = normalizeForSimilarity(spanText);
        const auto forms = buildNormalizedForms(term);
        const bool isForm = std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == spanNorm; });
        if (vocabularySet.count(spanNorm) && !isForm) continue;
        // Stricter than the term loop: a span equal to any of the term's forms is left alone here,
        // not only one equal to its text.
        if (spanNorm == normalizeForSimilarity(term.text) || isForm) continue;
        const auto* tokens = term.tokens();
        if (!tokens || tokens->empty()) continue;
        // One word outside the stopword list is enough to keep the span.
        const bool allStopwords = std::all_of(pieces.begin(), pieces.end(), [](const std::string& word) {
            return stopwords().count(normalizeForSimilarity(word)) > 0;
        });
        if (allStopwords) continue;
        float similarity = 0.0f;
        for (const auto& form : forms) similarity = std::max(similarity, stringSimilarity(spanNorm, form.normalized));
        // The term's own threshold can only raise the configured floor, whereas in the term loop
        // it replaces the pass's value. With a configured floor of 0.5, a term threshold of 0.3
        // leaves 0.5 and one of 0.7 gives 0.7.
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
        // Text similarity only admits the candidate; this comparison decides, and a candidate it
        // turns down never reaches `pending`.
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        if (!result.shouldReplace) continue;
        if (debugMode)
            logger.debug("  [SPOTTER-RESCUE] '" + spanText + "' → '" + term.text + "' spotter=" +
                         format("%.2f", detection.score) + ", sim=" + format("%.2f", similarity));
        pending.push_back({candidate, std::move(result), similarity});
    }
}

}  // namespace brookvoice
