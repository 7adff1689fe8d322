/*
 * Decides which recognised words give way to vocabulary terms by scoring both readings on the same
 * stretch of CTC log-probabilities. The entry point turns token timings into words and hands them
 * to one of two passes; the helpers here normalise text, measure likeness and raise thresholds for
 * short words and stopwords. A candidate goes through evaluateInto to evaluateCTCMatch, and the
 * winners gather in a pending list. finalizeReplacements comes last, because it ranks the whole
 * list before words are claimed. The working state (pending list, words, claimed indices) travels
 * in reference parameters, not in members.
 */
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

using number_text::format;
using number_text::shortest;

namespace {

// Stands for "not scored" in the early returns of evaluateCTCMatch. Being minus infinity, it
// cannot be mistaken for a good log score.
constexpr float kNoScore = -std::numeric_limits<float>::infinity();

// The apostrophe and hyphen count as parts of a word, so "don't" and "x-ray" stay whole. ASCII is
// settled by range tests; other code points are looked up by their Unicode general category, which
// keeps accented letters and combining marks.
bool isKept(char32_t cp) {
    if (cp == U'\'' || cp == U'-') return true;
    if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
    const auto mask = U_MASK(u_charType(static_cast<UChar32>(cp)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// A time in seconds as a frame index; nothing for a quotient that is not a
// number. Quotients beyond any real clip are held at a bound that keeps the
// window arithmetic inside the integer range.
std::optional<std::int64_t> frameIndex(double seconds, double frameDuration) {
    // A negative or infinite time still gives an index here; only NaN gives none. Zero seconds
    // over a zero duration is one way to get NaN.
    const double quotient = seconds / frameDuration;
    if (std::isnan(quotient)) return std::nullopt;
    // The clamp has to come before the cast, since converting a double outside the integer's range
    // is undefined. At 1e15 an index plus or minus a margin stays far below the 64-bit limit of
    // about 9.2e18. The cast drops the fraction: 1.3 s at 0.08 s per frame is 16.25, so frame 16.
    constexpr double bound = 1e15;
    return static_cast<std::int64_t>(std::clamp(quotient, -bound, bound));
}

}  // namespace

// MARK: - Configuration and creation

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // Initialised on first use, which C++ makes thread-safe. Each field of Config is assigned
    // here, so a plain `Config{}` with the in-class initialisers may differ from this value; a new
    // field needs a line here too.
    static const Config value = [] {
        Config config;
        config.useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        config.referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        config.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        config.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        config.spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
        config.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity();
        config.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        return config;
    }();
    return value;
}

// Scales the weight by term length. With base 3, pivot 4, exponent 2 and reference 3, a 2-token
// term gets 3 * (2/4)^2 = 0.75, a 4-token term 3 * (1 + 0.3 * log2(4/3)), about 3.37, and a
// 6-token term 3 * 1.3 = 3.9.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    const std::int64_t pivot = shortTermCbwTaperPivot;
    // A pivot below 2 switches the taper off, as the in-class value 1 does. The taper is tested
    // before the reference count, so it wins where both would apply. A count of 0 is treated as 1,
    // which keeps the ratio above zero.
    if (pivot >= 2 && tokenCount < pivot) {
        const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(pivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    // Counts from the pivot up to the reference keep the base weight. With a positive reference,
    // the quotient below is then above 1 and its logarithm positive, so this branch only raises
    // the size of the weight.
    if (tokenCount <= referenceTokenCount) return baseCbw;
    return baseCbw *
           (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
}

// The tokenizer may be null: evaluateCTCMatch then refuses to replace. The choice of pass and the
// tree distance come from the constants, while `bkTree` stays null and `debugMode` false until
// someone sets them.
VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : spotter(std::move(spotter)),
      vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(ctcTokenizer)),
      useBKTree(ContextBiasingConstants::useBkTree),
      bkTreeMaxDistance(ContextBiasingConstants::bkTreeMaxDistance),
      config(config) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config, const std::optional<std::filesystem::path>& directory) {
    // The default folder is looked up only when no folder is given. A failed load throws from
    // here, before a rescorer exists.
    auto tokenizer = CtcTokenizer::load(directory ? *directory : CtcTokenizer::getCtcModelDirectory());
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    // The namespace qualifier matters: without it the name would resolve to this static member and
    // the call would recurse without end.
    return brookvoice::buildWordTimings(tokenTimings);
}

float VocabularyRescorer::clampedThreshold(float value) {
    // NaN has to be caught first, because std::clamp works by comparisons that NaN makes false.
    // Other values are held to the ends: 1.4 becomes 1 and -0.2 becomes 0.
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                  const std::vector<TokenTiming>& tokenTimings,
                                                  const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                                  double marginSeconds, float minSimilarity) const {
    // The words come from the token timings, not from splitting `transcript`, which is merely
    // passed along.
    const auto words = buildWordTimings(tokenTimings);
    if (useBKTree)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                    minSimilarity);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity);
}

// MARK: - Similarity and forms

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view input) {
    // Lower-casing comes before filtering, so "Hello,  World!" ends as "hello world".
    const std::string lower = text::lowercased(input);
    std::string out;
    out.reserve(lower.size());
    // Starting as if a blank had just been seen keeps leading blanks out of the result.
    bool lastWasSpace = true;
    for (char32_t cp : text::codePoints(lower)) {
        if (isKept(cp)) {
            text::appendUtf8(out, cp);
            lastWasSpace = false;
        } else if (cp == U'\t' || cp == U'\n' || cp == U' ') {
            // A dropped character leaves `lastWasSpace` alone, so "a . b" gives "a b" with one
            // space, while "a.b" fuses into "ab". Blanks other than tab, newline and space, such
            // as a no-break space, are dropped without separating the words.
            if (!lastWasSpace && !out.empty()) out += ' ';
            lastWasSpace = true;
        }
    }
    // The loop can leave one trailing space, which is removed here so that equal phrases compare
    // equal.
    return text::trimWhitespaceAndNewlines(out);
}

// One CharacterCodes serves both strings, so that the same character has the same code on both
// sides. "brook" against "brock" differs in one of five characters and gives 1 - 1/5 = 0.8.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    CharacterCodes characters;
    const auto codesA = characters.add(text::lowercased(a));
    const auto codesB = characters.add(text::lowercased(b));
    const std::size_t m = std::max(codesA.size(), codesB.size());
    // Two empty strings count as identical; returning here also avoids dividing by zero. One empty
    // string against a non-empty one gives 0.
    if (m < 1) return 1.0f;
    return 1.0f - static_cast<float>(editDistance(codesA, codesB)) / static_cast<float>(m);
}

// Gathers the spellings a term can be matched by: its own text first, then the aliases of the
// vocabulary entries with the same lower-cased text, so duplicate entries pool their aliases.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    std::vector<std::string> sources{term.text};
    for (const auto& other : vocabulary.terms)
        if (other.textLowercased == term.textLowercased && other.aliases)
            sources.insert(sources.end(), other.aliases->begin(), other.aliases->end());
    // The term's own aliases are added again in case it is not itself an entry of the vocabulary.
    // Repeats are dropped below.
    if (term.aliases) sources.insert(sources.end(), term.aliases->begin(), term.aliases->end());
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    for (const auto& source : sources) {
        auto normalized = normalizeForSimilarity(source);
        // The first occurrence wins and order is kept. Text "Brook-Voice" with aliases "brook
        // voice" and "Brook Voice!" gives two forms: "brook-voice" with one word and "brook voice"
        // with two.
        if (normalized.empty() || !seen.insert(normalized).second) continue;
        // Counted before the string is moved into the form on the next line.
        const auto count = static_cast<std::int64_t>(text::splitOnSpaces(normalized).size());
        forms.push_back({std::move(normalized), count});
    }
    return forms;
}

// Holds the normalised texts and aliases of the whole vocabulary. A multi-word term is stored as
// one phrase, so looking up one of its words alone does not find it.
std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> set;
    for (const auto& term : vocabulary.terms) {
        if (auto normalized = normalizeForSimilarity(term.text); !normalized.empty()) set.insert(std::move(normalized));
        if (term.aliases)
            for (const auto& alias : *term.aliases)
                if (auto normalized = normalizeForSimilarity(alias); !normalized.empty())
                    set.insert(std::move(normalized));
    }
    return set;
}

// Raises the first letter and never lowers one: "Brok" with "brookvoice" gives "Brookvoice", and
// "brok" with "Brookvoice" keeps the term's capital. A mixed-case term is changed too, so "Xray"
// with "xRay" gives "XRay".
std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) {
    if (original.empty()) return std::string(replacement);
    const auto originalCharacters = text::characters(original);
    if (originalCharacters.empty() || !text::isUppercaseCharacter(originalCharacters.front()))
        return std::string(replacement);
    // Needed before `front()` is taken below, which requires at least one character.
    if (replacement.empty()) return std::string(replacement);
    auto characters = text::characters(replacement);
    // A term that starts with a digit, a symbol or a capital is returned as it is.
    if (!text::isLowercaseCharacter(characters.front())) return std::string(replacement);
    characters.front() = text::uppercased(characters.front());
    return text::join(characters, "");
}

// MARK: - Guard rules

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    // Lookups are exact, so entries must be in the lower-case form normalizeForSimilarity
    // produces. Contractions are not listed: "don't" keeps its apostrophe and does not count as a
    // stopword.
    static const std::unordered_set<std::string> words = {
        "a",     "an",   "the",   "some",    "any",   "no",    "every", "each",  "all",   "and",   "or",
        "but",   "so",   "if",    "then",    "than",  "as",    "in",    "on",    "at",    "to",    "for",
        "of",    "with", "by",    "from",    "up",    "down",  "out",   "about", "into",  "over",  "after",
        "before", "between", "under", "is",  "are",   "was",   "were",  "be",    "been",  "being", "am",
        "have",  "has",  "had",   "do",      "does",  "did",   "will",  "would", "can",   "could", "go",
        "goes",  "went", "come",  "comes",   "came",  "get",   "got",   "take",  "took",  "make",  "made",
        "say",   "said", "see",   "saw",     "know",  "knew",  "think", "thought", "i",   "you",   "he",
        "she",   "it",   "we",    "they",    "me",    "him",   "her",   "us",    "them",  "my",    "your",
        "his",   "its",  "our",   "their",   "this",  "that",  "these", "those", "who",   "what",  "which",
        "where", "when", "how",   "why",     "just",  "also",  "only",  "even",  "still", "now",   "here",
        "there", "very", "well",  "back",    "way",   "own",   "new",   "old",   "good",  "great", "first",
        "last"};
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // Derived from `stopwords()` by removal, so a word added there also counts inside spans unless
    // it is listed here.
    static const std::unordered_set<std::string> words = [] {
        // These words are erased from the set: they still block a single-word replacement but do
        // not raise the threshold of a longer span. A span "new brook" keeps its threshold, while
        // "the brook" has it raised.
        static const char* const kept[] = {
            "go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say",
            "said", "see", "saw", "know", "knew", "think", "thought", "just", "also", "only", "even", "still",
            "now", "here", "there", "very", "well", "back", "way", "own", "new", "old", "good", "great", "first",
            "last"};
        std::unordered_set<std::string> set = stopwords();
        for (const char* word : kept) set.erase(word);
        return set;
    }();
    return words;
}

// Returns the threshold to apply and leaves the comparison to the caller. Both conditions must
// hold: the word is short in itself and short beside the term, as with 3 characters against 12, a
// ratio of 0.25. An empty term gives an infinite or NaN ratio, which fails the test and leaves the
// threshold as it was.
float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto wordLength = text::characterCount(normalizedWord);
    const auto termLength = text::characterCount(vocabTerm);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    float threshold = minSimilarity;
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        // Taking the larger value means a caller's stricter threshold is never loosened.
        threshold = std::max(threshold, ContextBiasingConstants::shortWordSimilarity);
        // `currentSimilarity` serves only this message, which is limited to words that had passed
        // the original threshold.
        if (debugMode && currentSimilarity >= minSimilarity)
            logger.debug("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" + format("%.2f", ratio) +
                         "), raising threshold to " + format("%.2f", threshold));
    }
    return threshold;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord,
                                                                            std::int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            std::string_view vocabTerm,
                                                                            float currentThreshold) const {
    // For a single word a stopword is a veto however similar the term is; `spanWords` is not
    // consulted. For longer spans it is the other way round, and `normalizedWord` is not
    // consulted.
    if (spanLength <= 1) {
        if (stopwords().count(std::string(normalizedWord))) {
            if (debugMode)
                logger.debug("    [STOPWORD] '" + std::string(normalizedWord) +
                             "' is a stopword, skipping replacement with '" + std::string(vocabTerm) + "'");
            return {true, currentThreshold};
        }
        return {false, currentThreshold};
    }
    // The span's words must already be normalised, as the sets hold lower-case entries. The first
    // stopword found settles the matter, since further ones would raise the threshold to the same
    // value.
    for (const auto& word : spanWords) {
        if (!multiWordStopwords().count(word)) continue;
        const float raised = std::max(currentThreshold, ContextBiasingConstants::stopwordSpanSimilarity);
        if (debugMode)
            logger.debug("    [STOPWORD] span '" + text::join(spanWords, " ") + "' contains stopword, " +
                         "raising threshold to " + format("%.2f", raised));
        return {false, raised};
    }
    return {false, currentThreshold};
}

// MARK: - Evaluation

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    // Frames are indexed by time / frame duration: without a usable duration
    // (or times) no window exists and nothing is replaced.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration))
        return {false, kNoScore, kNoScore, candidate.vocabTerm, "Invalid frame duration"};
    // A NaN margin counts as no margin, whereas NaN span times are refused below. An infinite
    // margin is clamped by frameIndex and so reaches over the whole audio.
    const auto margin = frameIndex(std::isnan(marginSeconds) ? 0.0 : marginSeconds, frameDuration);
    const auto start = frameIndex(candidate.spanStartTime, frameDuration);
    const auto end = frameIndex(candidate.spanEndTime, frameDuration);
    // These are optionals, so the test asks whether an index exists; a span starting at frame 0
    // passes.
    if (!margin || !start || !end)
        return {false, kNoScore, kNoScore, candidate.vocabTerm, "Invalid span times"};
    const auto T = static_cast<std::int64_t>(logProbs.size());
    // The window is the span widened by the margin and held to the frames there are. With 0.08 s
    // frames, a 0.5 s margin is 6 frames and a span of 2.02 to 2.5 s is frames 25 to 31, so the
    // window runs from 19 to 37, or to 30 if the matrix has only 30 frames.
    const std::int64_t windowStart = std::max<std::int64_t>(0, *start - *margin);
    const std::int64_t windowEnd = std::min(*end + *margin, T);

    // A copy, because the variant below may take its place.
    std::vector<std::int64_t> termTokens = candidate.vocabTokens;
    float termScore = spotter.ctcWordSpotConstrained(logProbs, termTokens, windowStart, windowEnd).score;
    // Without a tokenizer the recognised words cannot be scored, so there is nothing to compare
    // with. The result then carries the term's score without the weight.
    if (!ctcTokenizer) {
        if (debugMode)
            logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return {false, kNoScore, termScore, candidate.vocabTerm, "No tokenizer available"};
    }
    bool boundaryKept = true;
    // The term is tried a second time with the tokens for no word boundary, and the better-scoring
    // form represents it. A tie keeps the candidate's own tokens, and an identical variant is not
    // scored twice.
    const auto variant = ctcTokenizer->encodeWithoutBoundary(candidate.vocabTerm);
    if (!variant.empty() && variant != termTokens) {
        const float variantScore = spotter.ctcWordSpotConstrained(logProbs, variant, windowStart, windowEnd).score;
        if (variantScore > termScore) {
            // The tokens are swapped along with the score because their count sets the weight
            // below.
            termTokens = variant;
            termScore = variantScore;
            boundaryKept = false;
        }
    }
    const auto originalTokens = ctcTokenizer->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        if (debugMode) logger.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return {false, kNoScore, termScore, candidate.vocabTerm, "Empty tokens for original phrase"};
    }
    // Scored over the same window as the term, without which the two scores could not be compared
    // fairly.
    const float originalScore = spotter.ctcWordSpotConstrained(logProbs, originalTokens, windowStart, windowEnd).score;
    const float weight = config.adaptiveCbw(cbw, static_cast<std::int64_t>(termTokens.size()));
    const float boosted = termScore + weight;
    // Only the term gets the weight, and it must win strictly, so a tie keeps what was recognised.
    // A term at -4.2 with weight 3 reaches -1.2: it replaces words scored -2.0 but not words
    // scored -1.0.
    const bool shouldReplace = originalScore < boosted;

    const auto pieces = text::splitOnSpaces(candidate.originalPhrase);
    // The capital is judged by the first word of the span. A phrase that splits into nothing is
    // used whole.
    const std::string firstWord = pieces.empty() ? candidate.originalPhrase : pieces.front();
    const std::string replacement = preserveCapitalization(firstWord, candidate.vocabTerm);
    // Composed whatever the outcome, so its " > " holds only when `shouldReplace` is true.
    const std::string reason = std::string(candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") +
                               ": '" + candidate.vocabTerm + "'=" + format("%.2f", boosted) + " > '" +
                               candidate.originalPhrase + "'=" + format("%.2f", originalScore);

    if (debugMode) {
        logger.debug(std::string("  ") + (candidate.spanLength > 1 ? "[MULTI] " : "") + "'" + candidate.originalPhrase +
                     "' vs '" + candidate.vocabTerm + "' (sim=" + format("%.2f", candidate.similarity) +
                     ", span=" + std::to_string(candidate.spanLength) + ")");
        logger.debug("    TDT span: [" + format("%.2f", candidate.spanStartTime) + "-" +
                     format("%.2f", candidate.spanEndTime) + "s]");
        logger.debug("    CTC('" + candidate.originalPhrase + "'): " + format("%.2f", originalScore));
        const std::string weightText =
            config.useAdaptiveThresholds
                ? "adaptive=" + format("%.2f", weight) + " (base=" + shortest(cbw) +
                      ", tokens=" + std::to_string(termTokens.size()) + ")"
                : format("%.2f", cbw);
        logger.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundaryKept ? "boundary" : "no-boundary") +
                     "]): " + format("%.2f", termScore) + " + cbw=" + weightText + " = " + format("%.2f", boosted));
        logger.debug(shouldReplace ? "    -> REPLACE (vocab > original)" : "    -> KEEP (vocab <= original)");
    }
    // The score returned for the term includes the weight.
    return {shouldReplace, originalScore, boosted, replacement, reason};
}

// Losing candidates are dropped here. The order of appending matters, as finalizeReplacements
// falls back on it for complete ties.
void VocabularyRescorer::evaluateInto(const CTCMatchCandidate& candidate, const LogProbMatrix& logProbs,
                                      double frameDuration, float cbw, double marginSeconds,
                                      std::vector<PendingReplacement>& pending) const {
    auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
    if (result.shouldReplace) pending.push_back({candidate, std::move(result), candidate.similarity});
}

// Does not test `debugMode` itself, unlike the other logging here, so the caller decides whether
// to log.
void VocabularyRescorer::debugPassHeader(const std::string& pass, const std::string& counts, double frameDuration,
                                         float cbw, double marginSeconds, float minSimilarity) const {
    logger.debug("=== VocabularyRescorer (Constrained CTC - " + pass + ") ===");
    logger.debug(counts);
    logger.debug("Frame duration: " + format("%.4f", frameDuration) + "s");
    logger.debug("CBW: " + shortest(cbw) + ", Margin: " + shortest(marginSeconds) +
                 "s, MinSimilarity: " + shortest(minSimilarity));
}

// MARK: - Finalisation

RescoreOutput VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                                       std::vector<WordTiming>& modifiedWords,
                                                       std::unordered_set<std::int64_t>& replacedIndices,
                                                       std::vector<RescoringResult>& replacements) const {
    // Sorting pointers avoids copying the candidates. They stay valid because the pending list is
    // not changed during this call.
    std::vector<const PendingReplacement*> ordered;
    ordered.reserve(pendingReplacements.size());
    for (const auto& pending : pendingReplacements) ordered.push_back(&pending);
    // Similarities are rounded to steps of 0.05, so near-equal ones compare as equal: 0.84 and
    // 0.86 both fall on step 17, while 0.88 falls on 18. Fixed steps keep the sort order
    // consistent, which a "within 0.05 of each other" test would not.
    auto step = [](float similarity) { return std::round(similarity / 0.05f); };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const PendingReplacement* a, const PendingReplacement* b) {
        const float stepA = step(a->similarity), stepB = step(b->similarity);
        if (stepA != stepB) return stepA > stepB;
        // Within a step the shorter span goes first, so a one-word match at 0.84 is applied before
        // a two-word match at 0.86. The exact similarity decides only after that, and full ties
        // keep their order of discovery.
        if (a->candidate.spanLength != b->candidate.spanLength) return a->candidate.spanLength < b->candidate.spanLength;
        return a->similarity > b->similarity;
    });
    std::size_t applied = 0;
    for (const PendingReplacement* pending : ordered) {
        const auto& indices = pending->candidate.spanIndices;
        if (indices.empty()) continue;
        bool taken = false;
        // Every index is checked before a word is touched, so a replacement is applied whole or
        // not at all. Words the caller has already marked in `replacedIndices` block it too.
        for (auto index : indices)
            if (replacedIndices.count(index) || index < 0 || index >= static_cast<std::int64_t>(modifiedWords.size()))
                taken = true;
        if (taken) continue;
        // The first word of the span takes the whole term and the others are emptied rather than
        // erased. Erasing would shift the positions that the remaining candidates' indices refer
        // to.
        modifiedWords[static_cast<std::size_t>(indices.front())].word = pending->result.replacement;
        for (std::size_t k = 1; k < indices.size(); ++k) modifiedWords[static_cast<std::size_t>(indices[k])].word.clear();
        replacedIndices.insert(indices.begin(), indices.end());
        // Appended to the caller's list, in order of application rather than order in the
        // transcript.
        replacements.push_back({pending->candidate.originalPhrase, pending->result.originalScore,
                                pending->result.replacement, pending->result.boostedVocabScore, true,
                                pending->result.reason});
        ++applied;
    }
    // The text is rebuilt from the words even when nothing was applied, so it has single spaces
    // whatever the spacing of the transcript was. The words emptied above drop out here.
    std::vector<std::string> kept;
    for (const auto& word : modifiedWords)
        if (!word.word.empty()) kept.push_back(word.word);
    // `wasModified` reflects this call alone, while the copied list also holds entries the caller
    // had put in before.
    RescoreOutput output{text::join(kept, " "), replacements, applied > 0};
    if (debugMode) {
        logger.debug("Final: " + output.text);
        logger.debug("Replacements: " + std::to_string(applied));
        logger.debug("===========================================");
    }
    return output;
}

}  // namespace brookvoice
