/*
 * Checks the vocabulary rescorer, which swaps mis-heard words for vocabulary terms when letters
 * and audio both support it, and the BK-tree and edit-distance helpers behind its searches.
 * Synthetic log-probability frames stand in for a CTC model: a fixture writes a small tokenizer to
 * a temporary directory, builds rescorers over hand-made terms and feeds them word timings aligned
 * to those frames. The tests climb from text rules and scoring of one candidate, through candidate
 * search and the choice between overlapping replacements, to whole passes over a transcript. The
 * last ones draw random input from fixed seeds and compare a shortcut with the full computation it
 * replaces.
 */
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Foundation/StringUtils.h"
#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/BKTree.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"
#include "VocabularyKit.h"
#include "platform/env/Environment.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::M;
using Words = std::vector<WordTiming>;
using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

namespace {

// CTC pieces of the synthetic audio; the blank comes after them.
const Strings kPieces = {"<unk>", M,        M + "kuber", "netes",    "nets",   M + "we",  M + "use",
                         M + "daily", M + "quill", "base",    M + "base", M + "the", M + "harbor", M + "point",
                         M + "tom",   M + "and",   M + "then",  M + "of",   M + "new", M + "york"};
// The order must match kPieces entry by entry, because these values serve as token ids: kuber is 2
// here and its piece stands at index 2 there. Adding a piece to only one of the two lists shifts
// the meaning of every later id.
enum Piece : std::int64_t {
    unk, mark, kuber, netes, nets, we, use, daily, quill, base, spaceBase, the, harbor, point, tom, andP, then, of,
    newP, york, blank
};
// The blank takes id 20, right after the twenty pieces, so each frame holds 21 log-probabilities.
constexpr std::int64_t kEntries = blank + 1;
// Seconds per frame. Frame numbers in the tests turn into times through this factor, so frame 6
// starts at 0.6 s.
constexpr double fd = 0.1;

// The token ids are given by hand, so a term's score against the audio does not depend on how the
// tokenizer would split its text. The words heard carry no ids and do need the tokenizer.
CustomVocabularyTerm term(const std::string& text, Ids ctc, std::optional<Strings> aliases = std::nullopt,
                          std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, std::move(ctc), minSimilarity);
}

// Frames spelling out `pieces` (blank frames where a piece is `blank`).
LogProbMatrix audio(const std::vector<std::int64_t>& pieces) { return vocabtest::spikes(kEntries, pieces); }

// Words at 0.1 s per frame: each word's first and one-past-last frame.
Words words(const std::vector<std::tuple<std::string, int, int>>& spans) {
    Words out;
    for (const auto& [word, first, end] : spans) out.push_back({word, first * fd, end * fd});
    return out;
}

// Gives each test its own tokenizer on disk and a factory for rescorers that share it.
class RescorerTest : public ::testing::Test {
protected:
    // Must stay declared before the tokenizer: members are initialised in declaration order, and
    // the tokenizer's initialiser already writes into this directory.
    testsupport::TempDir dir;
    std::shared_ptr<const CtcTokenizer> tokenizer = [this] {
        vocabtest::writeTokenizer(dir / "ctc", kPieces);
        return CtcTokenizer::load(dir / "ctc");
    }();

    // The spotter gets empty models, since the tests hand the log-probabilities in directly. The
    // blank id passed here has to be the one that audio() puts in its silent frames.
    VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms,
                                VocabularyRescorer::Config config = VocabularyRescorer::Config{}) const {
        return VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, blank), CustomVocabularyContext(std::move(terms)),
                                  tokenizer, config);
    }
};

// "we use kubernetes daily", recognised as "we use kubernets daily".
const LogProbMatrix kKube = audio({blank, blank, we, blank, use, blank, kuber, netes, blank, daily, blank, blank});
// The times line up with the spikes in kKube: "kubernets" covers frames 6 and 7, where the audio
// spells kuber and netes, hence 0.6 s to 0.8 s.
const Words kKubeWords = words({{"we", 2, 3}, {"use", 4, 5}, {"kubernets", 6, 8}, {"daily", 9, 10}});

TEST(RescorerText, NormalisationAndSimilarity) {
    struct Norm {
        std::string in, out;
    };
    // Punctuation is dropped rather than turned into a space, so "e.g." becomes "eg", while
    // apostrophes and hyphens inside words stay. Runs of whitespace, line breaks included, shrink
    // to one space, and text of punctuation alone ends up empty.
    for (const auto& c : std::vector<Norm>{{"  Hello,   World!  ", "hello world"},
                                           {"rock'n'roll co-op", "rock'n'roll co-op"},
                                           {"e.g.", "eg"},
                                           {"", ""},
                                           {"?!", ""},
                                           {"one\r\ntwo", "one two"},
                                           {"Straße ÉCOLE", "straße école"},
                                           {"tab\tsep", "tab sep"}})
        EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(c.in), c.out) << c.in;

    // Two empty texts count as identical, which also settles the case where the longer length, the
    // divisor, would be zero.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("", ""), 1.0f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("abc", ""), 0.0f);
    // Similarity is one minus the edit distance over the longer length, after case is folded: one
    // substitution in six letters gives 5/6. For "kubernets" against "Kubernetes" it is one
    // insertion in ten, so 0.9.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("Kitten", "mitten"), 1.0f - 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("kubernets", "Kubernetes"), 0.9f);
    // Lengths and edits count characters, not bytes: "ë" is one substitution among three
    // characters, which leaves 2/3.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("zoë", "zoe"), 2.0f / 3.0f);

    struct Caps {
        std::string original, replacement, out;
    };
    // Only the first character can change, and only upwards: a capital in the original raises the
    // replacement's first letter, even in "iPhone", but a lowercase original does not lower
    // "World". A leading digit or an empty original leaves the replacement alone.
    for (const auto& c : std::vector<Caps>{{"Hello", "world", "World"},
                                           {"Hello", "iPhone", "IPhone"},
                                           {"hello", "world", "world"},
                                           {"9lives", "world", "world"},
                                           {"Hello", "World", "World"},
                                           {"", "x", "x"},
                                           {"Éa", "élan", "Élan"}})
        EXPECT_EQ(VocabularyRescorer::preserveCapitalization(c.original, c.replacement), c.out);
}

TEST_F(RescorerTest, FormsAndTheVocabularySet) {
    const auto r = rescorer({term("Harbor Point", {harbor, point}, Strings{"harbor point!", "Harbor"}),
                             term("harbor point", {harbor, point}, Strings{"HP Port"}), term("Solo", {tom})});
    // The alias "harbor point!" normalises to the term's own text and is listed once. "hp port"
    // comes from the second entry, whose text differs from the first only in case, so entries with
    // the same text pool their aliases. The number is the word count of the form.
    const auto forms = r.buildNormalizedForms(r.vocabulary.terms[0]);
    EXPECT_EQ(forms, (std::vector<VocabularyRescorer::NormalizedForm>{{"harbor point", 2}, {"harbor", 1}, {"hp port", 2}}));
    EXPECT_EQ(r.buildNormalizedForms(r.vocabulary.terms[2]), (std::vector<VocabularyRescorer::NormalizedForm>{{"solo", 1}}));
    // The union of the forms of all terms. A recognised word found in this set already reads as
    // vocabulary and is left alone by the term-centric pass.
    EXPECT_EQ(r.buildVocabularyNormalizedSet(), (std::unordered_set<std::string>{"harbor point", "harbor", "hp port", "solo"}));
}

TEST_F(RescorerTest, GuardRules) {
    const auto r = rescorer({});
    // A 3-character word against a 6-character term needs 0.8.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("kub", "Kubern", 0.5f, 0.5f), 0.8f);
    // The stricter threshold applies only to a short word against a clearly longer term. Here the
    // lengths are 6 and 7, so the threshold passed in comes back unchanged.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("kubern", "Kuberne", 0.5f, 0.5f), 0.5f);
    // The ratio is 5 to 10, the same half as "kub" to "Kubern" above, so it is the word's length
    // of five that exempts it.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("kubes", "Kubernetes", 0.5f, 0.5f), 0.5f);  // longer than 4
    // A single stopword is skipped outright, however close it is to the term. The next check shows
    // that the test is on the whole word: "thea" merely starts with "the".
    EXPECT_TRUE(r.checkStopwordRules("the", 1, {"the"}, "Thea", 0.5f).shouldSkip);
    EXPECT_FALSE(r.checkStopwordRules("thea", 1, {"thea"}, "Thea", 0.5f).shouldSkip);
    // A stopword inside a longer span does not forbid the match but lifts the threshold from 0.55
    // to 0.85, so "bank of" can become "Bankof" only on a close likeness.
    EXPECT_FLOAT_EQ(r.checkStopwordRules("bank", 2, {"bank", "of"}, "Bankof", 0.55f).threshold, 0.85f);
    // "new" is a stopword alone but not inside a span.
    EXPECT_FLOAT_EQ(r.checkStopwordRules("new", 2, {"new", "york"}, "New York", 0.55f).threshold, 0.55f);
    // Pins the sizes of both lists, so that a word added, dropped or written twice shows up here.
    // A deliberate change to a list has to update its number.
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
}

TEST(RescorerConfig, AdaptiveWeight) {
    VocabularyRescorer::Config config;
    // Longer terms earn more weight, growing with the logarithm of the token count over 3: six
    // tokens give 1 + 0.3 * log2(6/3) = 1.3, so 3.0 becomes 3.9. A single token keeps the plain
    // weight while the taper is not set.
    EXPECT_FLOAT_EQ(config.adaptiveCbw(3.0f, 6), 3.9f);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(3.0f, 1), 3.0f);
    // With the taper, terms below the pivot lose weight by the square of tokens over pivot: two of
    // four gives 0.25, three of four 0.5625. Zero tokens count as one, giving 1/16 instead of no
    // weight at all. From the pivot on, the logarithmic growth applies again.
    config.shortTermCbwTaperPivot = 4;
    struct Case {
        std::int64_t tokens;
        float factor;
    };
    for (const auto& c : std::vector<Case>{{2, 0.25f}, {0, 1.0f / 16}, {1, 1.0f / 16}, {3, 0.5625f},
                                           {4, 1.0f + 0.3f * std::log2(4.0f / 3.0f)}})
        EXPECT_FLOAT_EQ(config.adaptiveCbw(2.0f, c.tokens), 2.0f * c.factor) << c.tokens;
    // Switching adaptation off bypasses growth and taper alike, so nine tokens get the weight
    // exactly as passed in.
    config.useAdaptiveThresholds = false;
    EXPECT_FLOAT_EQ(config.adaptiveCbw(2.0f, 9), 2.0f);
}

TEST(RescorerWords, WordTimingsFromTokens) {
    auto token = [](std::string text, double start, double end) { return TokenTiming{std::move(text), 0, start, end, 1}; };
    // A leading word mark starts a word and an unmarked piece extends the current one, so "Yo" and
    // "rk" join into "York" from 0.2 to 0.4. The blank token adds neither text nor time: the word
    // still ends at 0.4, not 0.5.
    const auto built = VocabularyRescorer::buildWordTimings({token(M + "New", 0, 0.1), token(M + "Yo", 0.2, 0.3),
                                                             token("rk", 0.3, 0.4), token("<blank>", 0.4, 0.5),
                                                             token(M + "City", 0.5, 0.6)});
    EXPECT_EQ(built, (Words{{"New", 0, 0.1}, {"York", 0.2, 0.4}, {"City", 0.5, 0.6}}));
    // Irregular tokens: text without a mark may open the first word, a lone mark closes the word
    // before it and lends the next no start time ("cd" starts at 0.3, not 0.1), and a leading
    // space works like the mark. The empty token at the end does not stretch "ef" to 0.7.
    const auto loose = VocabularyRescorer::buildWordTimings(
        {token("ab", 0, 0.1), token(M, 0.1, 0.2), token("cd", 0.3, 0.4), token(" ef", 0.5, 0.6), token("", 0.6, 0.7)});
    EXPECT_EQ(loose, (Words{{"ab", 0, 0.1}, {"cd", 0.3, 0.4}, {"ef", 0.5, 0.6}}));
}

TEST_F(RescorerTest, EvaluationAgainstTheAudio) {
    const auto r = rescorer({});
    VocabularyRescorer::CTCMatchCandidate c{"kubernets", "Kubernetes", {kuber, netes}, 0.9f, 1, {2}, 0.6, 0.8};
    // Two tokens are too few for adaptive growth, so the full 4.5 is added. Both pieces spike at
    // 0.9 inside the span, and the term's score is their mean log-probability plus that weight:
    // -0.105 + 4.5 = 4.39.
    const auto win = r.evaluateCTCMatch(c, kKube, fd, 4.5f, 0.1);
    EXPECT_TRUE(win.shouldReplace);
    EXPECT_NEAR(win.boostedVocabScore, std::log(0.9f) + 4.5f, 1e-4);
    // What a spike leaves over, 0.1, is shared by the other 20 entries. "kubernets" splits into
    // kuber and nets, and nets has no spike in this audio, so the words' score averages one good
    // piece with one at this floor: about -2.70.
    const float rest = std::log(0.1f / (kEntries - 1));
    EXPECT_NEAR(win.originalScore, (std::log(0.9f) + rest) / 2, 1e-4);
    EXPECT_EQ(win.replacement, "Kubernetes");
    EXPECT_EQ(win.reason, "CTC-vs-CTC: 'Kubernetes'=4.39 > 'kubernets'=" +
                              std::string(number_text::format("%.2f", win.originalScore)));

    // Equal scores keep the words.
    VocabularyRescorer::CTCMatchCandidate same{"use", "Use", {use}, 1.0f, 1, {1}, 0.4, 0.5};
    // With no weight, the term and the word are the same token over the same frames and tie
    // exactly. A replacement needs a strictly higher score, so ties go to what was recognised.
    const auto keep = r.evaluateCTCMatch(same, kKube, fd, 0.0f, 0.1);
    EXPECT_FALSE(keep.shouldReplace);
    EXPECT_EQ(keep.originalScore, keep.boostedVocabScore);

    // A span beyond the last frame: nothing to score, the words stay.
    VocabularyRescorer::CTCMatchCandidate late = c;
    late.spanStartTime = 5.0;
    late.spanEndTime = 6.0;
    // The clip is twelve frames, 1.2 s, long. A span starting at 5 s has no frame to score, which
    // shows as minus infinity, and the term's added weight must not turn that into a win.
    const auto beyond = r.evaluateCTCMatch(late, kKube, fd, 4.5f, 0.1);
    EXPECT_FALSE(beyond.shouldReplace);
    EXPECT_EQ(beyond.originalScore, -std::numeric_limits<float>::infinity());

    // Capitals of the first recognised word carry over.
    VocabularyRescorer::CTCMatchCandidate multi{"new york", "New York", {newP, york}, 1.0f, 2, {0, 1}, 0, 0.2};
    EXPECT_EQ(r.evaluateCTCMatch(multi, kKube, fd, 1.0f, 0.1).replacement, "New York");
    multi.originalPhrase = "New york";
    multi.vocabTerm = "new york";
    const auto lowered = r.evaluateCTCMatch(multi, kKube, fd, 1.0f, 0.1);
    EXPECT_EQ(lowered.replacement, "New york");
    // rfind from position 0 tests for a prefix, so the scores after the equals sign stay free to
    // vary. The "(multi-word)" label comes with a span of two words.
    EXPECT_EQ(lowered.reason.rfind("CTC-vs-CTC (multi-word): 'new york'=", 0), 0u);

    // No tokenizer: no comparison.
    auto bare = r;
    // The rescorer is copied first, so resetting the pointer leaves the fixture's tokenizer and r
    // untouched. The term's ids are known even now, but the heard words cannot be turned into
    // tokens, and a one-sided score decides nothing.
    bare.ctcTokenizer.reset();
    const auto untokenized = bare.evaluateCTCMatch(c, kKube, fd, 4.5f, 0.1);
    EXPECT_FALSE(untokenized.shouldReplace);
    EXPECT_EQ(untokenized.reason, "No tokenizer available");
}

TEST_F(RescorerTest, FrameDurationsAndTimesThatAreNoNumbersReplaceNothing) {
    const auto r = rescorer({});
    VocabularyRescorer::CTCMatchCandidate c{"kubernets", "Kubernetes", {kuber, netes}, 0.9f, 1, {2}, 0.6, 0.8};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Times are divided by this duration to find frames, so zero, negative, NaN and infinite
    // values must be turned away before the division. The reason text proves that this check, not
    // a lost comparison, kept the words.
    for (double duration : {0.0, -0.1, nan, inf}) {
        const auto result = r.evaluateCTCMatch(c, kKube, duration, 4.5f, 0.1);
        EXPECT_FALSE(result.shouldReplace) << duration;
        EXPECT_EQ(result.reason, "Invalid frame duration");
    }
    auto odd = c;
    odd.spanStartTime = nan;
    EXPECT_FALSE(r.evaluateCTCMatch(odd, kKube, fd, 4.5f, 0.1).shouldReplace);
    // Enormous times and margins stay inside the clip.
    odd.spanStartTime = -1e300;
    // Turning a double this large into an integer frame index is undefined in C++, so the bounds
    // have to be limited to the clip first. With the window covering the whole clip, both pieces
    // are still found and the term wins.
    odd.spanEndTime = 1e300;
    EXPECT_TRUE(r.evaluateCTCMatch(odd, kKube, fd, 4.5f, inf).shouldReplace);
    // A whole pass with such a duration leaves the words as they are.
    const auto output = rescorer({term("Kubernetes", {kuber, netes})})
                            .rescoreWithConstrainedCTCTermCentric("we use kubernets daily", kKubeWords, kKube, 0.0,
                                                                  4.5f, 0.1, 0.5f);
    EXPECT_FALSE(output.wasModified);
    EXPECT_EQ(output.text, "we use kubernets daily");
}

TEST_F(RescorerTest, Finalisation) {
    const auto r = rescorer({});
    // Builds a replacement that has already won its audio comparison, so finalisation alone
    // decides its fate. The phrase is taken from the first index only when there is one, since
    // front() on an empty span is undefined.
    auto pending = [](Ids span, float similarity, std::string replacement) {
        VocabularyRescorer::PendingReplacement p;
        p.candidate.spanIndices = span;
        p.candidate.spanLength = static_cast<std::int64_t>(span.size());
        p.candidate.originalPhrase = span.empty() ? "none" : "w" + std::to_string(span.front());
        p.result = {true, -2.0f, 1.0f, std::move(replacement), "why"};
        p.similarity = similarity;
        return p;
    };
    struct Case {
        std::vector<VocabularyRescorer::PendingReplacement> pending;
        std::string text;
        std::size_t applied;
    };
    // Similarities are compared in steps of 0.05, rounded to the nearest: 0.86, 0.84 and 0.87 all
    // fall on step 17, while 0.88 falls on 18. Small differences therefore do not outrank a
    // shorter span. In the last case "Nothing" has the highest similarity but an empty span, so it
    // changes no word and is not counted.
    const std::vector<Case> cases = {
        {{}, "w0 w1 w2 w3 w4 w5", 0},
        // Same step (17): fewer words first; equal length: higher similarity.
        {{pending({1, 2}, 0.86f, "Long"), pending({2}, 0.84f, "Short")}, "w0 w1 Short w3 w4 w5", 1},
        {{pending({2}, 0.84f, "Low"), pending({2}, 0.86f, "High")}, "w0 w1 High w3 w4 w5", 1},
        // Steps 18 and 17: the first wins even against a shorter span.
        {{pending({2}, 0.87f, "Short"), pending({1, 2}, 0.88f, "Long")}, "w0 Long w3 w4 w5", 1},
        // A two-word replacement empties its second word; later overlaps are skipped.
        {{pending({3, 4}, 0.9f, "Pair"), pending({4}, 0.8f, "Four"), pending({4, 5}, 0.8f, "FourFive"),
          pending({0}, 0.7f, "Zero"), pending({}, 1.0f, "Nothing")},
         "Zero w1 w2 Pair w5", 2},
    };
    for (const auto& c : cases) {
        // Words, replaced indices and results are built anew for each case, so no index marked as
        // taken in one case can block a replacement in the next.
        Words working = words({{"w0", 0, 1}, {"w1", 1, 2}, {"w2", 2, 3}, {"w3", 3, 4}, {"w4", 4, 5}, {"w5", 5, 6}});
        std::unordered_set<std::int64_t> replaced;
        std::vector<RescoringResult> replacements;
        const auto output = r.finalizeReplacements(c.pending, working, replaced, replacements);
        EXPECT_EQ(output.text, c.text);
        EXPECT_EQ(output.replacements.size(), c.applied);
        EXPECT_EQ(output.wasModified, c.applied > 0);
    }
}

TEST(RescorerWords, WordsUnderATimeRange) {
    const Words w = words({{"a", 0, 2}, {"b", 2, 4}, {"c", 6, 8}, {"d", 8, 10}, {"e", 10, 12}});
    EXPECT_EQ(VocabularyRescorer::wordIndices(w, 0.1, 0.3), (Ids{0, 1}));
    // The range centre is 0.51. It lies 0.21 from the midpoint of "b" (0.3) and 0.19 from that of
    // "c" (0.7), so "c" is chosen although neither word overlaps the range.
    EXPECT_EQ(VocabularyRescorer::wordIndices(w, 0.46, 0.56), (Ids{2}));   // in the pause: nearest midpoint
    EXPECT_EQ(VocabularyRescorer::wordIndices(w, 0.0, 1.2), (Ids{0, 1, 2, 3, 4}));
    // A range of no length selects nothing; the nearest-midpoint fallback does not apply to it.
    EXPECT_TRUE(VocabularyRescorer::wordIndices(w, 0.5, 0.5).empty());
    EXPECT_TRUE(VocabularyRescorer::wordIndices({}, 0.1, 0.2).empty());
}

TEST_F(RescorerTest, TermCentricPass) {
    struct Case {
        std::string name;
        std::vector<CustomVocabularyTerm> terms;
        LogProbMatrix audio;
        Words words;
        std::string text;
    };
    const LogProbMatrix quillAudio = audio({blank, quill, base, blank, then, blank});
    const LogProbMatrix harborAudio = audio({blank, the, blank, harbor, point, blank, blank});
    // Several cases would pass on letters alone, so that another rule has to stop them. "quill"
    // glued to "quillbase" is 5 edits from the term in 14 letters, 0.64, above its threshold of
    // 0.6; it fails because one of the words already is the term. Likewise "the" is 0.75 like
    // "Thee", above 0.7, but is a stopword.
    const std::vector<Case> cases = {
        {"one mis-heard word", {term("Kubernetes", {kuber, netes})}, kKube, kKubeWords, "we use Kubernetes daily"},
        {"two words run together",
         {term("Quillbase", {quill, base})},
         quillAudio,
         words({{"quill", 1, 2}, {"base", 2, 3}, {"then", 4, 5}}),
         "Quillbase then"},
        {"a word that already reads as the term is not run together",
         {term("Quillbase", {quill, base}, std::nullopt, 0.6f)},
         quillAudio,
         words({{"quill", 1, 2}, {"quillbase", 2, 3}, {"then", 4, 5}}),
         "quill quillbase then"},
        {"a two-word term over a span",
         {term("Harbor Point", {harbor, point})},
         harborAudio,
         words({{"the", 1, 2}, {"harbour", 3, 4}, {"pint", 4, 5}}),
         "the Harbor Point"},
        {"an alias becomes the term",
         {term("Kubernetes", {kuber, netes}, Strings{"kubernets"})},
         kKube,
         kKubeWords,
         "we use Kubernetes daily"},
        {"a word that is another term stays",
         {term("Kubernetes", {kuber, netes}), term("Kubernets", {kuber, nets})},
         kKube,
         kKubeWords,
         "we use kubernets daily"},
        {"a term whose multi-word forms are too long is skipped whole",
         {term("Kubernetes", {kuber, netes}, Strings{"a b c d e"})},
         kKube,
         kKubeWords,
         "we use kubernets daily"},
        {"a stopword is never replaced",
         {term("Thee", {the}, std::nullopt, 0.7f)},
         harborAudio,
         words({{"the", 1, 2}, {"harbor", 3, 4}, {"point", 4, 5}}),
         "the harbor point"},
    };
    for (const auto& c : cases) {
        auto r = rescorer(c.terms);
        // Rescue could replace words on the strength of the audio alone. Switching it off leaves
        // each outcome to the letter-similarity path.
        r.config.spotterRescueEnabled = false;
        std::string transcript;
        // Joins the words with single spaces, as the pass does for its output. That makes the
        // comparison with wasModified below exact: the flag is set precisely when the expected
        // text differs.
        for (const auto& w : c.words) transcript += (transcript.empty() ? "" : " ") + w.word;
        const auto output = r.rescoreWithConstrainedCTCTermCentric(transcript, c.words, c.audio, fd, 4.5f, 0.1, 0.5f);
        EXPECT_EQ(output.text, c.text) << c.name;
        EXPECT_EQ(output.wasModified, c.text != transcript) << c.name;
    }

    // Nothing to work on: the transcript comes back as given.
    const auto r = rescorer({term("Kubernetes", {kuber, netes})});
    for (const auto& output : {r.rescoreWithConstrainedCTCTermCentric("as given", {}, kKube, fd, 4.5f, 0.1, 0.5f),
                               r.rescoreWithConstrainedCTCTermCentric("as given", kKubeWords, {}, fd, 4.5f, 0.1, 0.5f)}) {
        EXPECT_EQ(output.text, "as given");
        EXPECT_FALSE(output.wasModified);
    }
    // A threshold that is no number is clamped: NaN counts as 0, and letters
    // then never stop a comparison.
    const auto loose = r.rescoreWithConstrainedCTCTermCentric("x", kKubeWords, kKube, fd, 4.5f, 0.1,
                                                              std::numeric_limits<float>::quiet_NaN());
    // The transcript passed in was just "x": once there are words and audio to work on, the text
    // is rebuilt from the words.
    EXPECT_EQ(loose.text, "we use Kubernetes daily");
}

TEST_F(RescorerTest, SpotterRescue) {
    // The audio says "tom" where the recogniser heard "bob".
    const LogProbMatrix tomAudio = audio({blank, andP, blank, tom, blank, then, blank});
    // The empty transcript does no harm, as the returned text is rebuilt from the word list.
    auto run = [&](std::vector<CustomVocabularyTerm> terms, const Words& w, VocabularyRescorer::Config config = {}) {
        auto r = rescorer(std::move(terms), config);
        return r.rescoreWithConstrainedCTCTermCentric("", w, tomAudio, fd, 4.5f, 0.1, 0.5f).text;
    };
    const auto heard = words({{"and", 1, 2}, {"bob", 3, 4}, {"then", 5, 6}});
    // "bob" shares only its middle letter with "tom", a similarity of 1/3, which is below the
    // pass's threshold of 0.5. Only the rescue, led by the spike in frame 3, can bring the term
    // in.
    EXPECT_EQ(run({term("Tom", {tom})}, heard), "and Tom then");
    VocabularyRescorer::Config strict;
    // Raises the rescue's own floor above that 1/3, so the term is turned down even though the
    // audio supports it.
    strict.spotterRescueMinSimilarity = 0.5f;
    EXPECT_EQ(run({term("Tom", {tom})}, heard, strict), "and bob then");
    strict = {};
    strict.spotterRescueEnabled = false;
    EXPECT_EQ(run({term("Tom", {tom})}, heard, strict), "and bob then");
    // Eleven terms: no rescue.
    std::vector<CustomVocabularyTerm> many{term("Tom", {tom})};
    // Ten fillers plus "Tom" make eleven terms. The fillers' tokens do not occur in this audio, so
    // it is the size of the vocabulary that changes the result.
    for (int i = 0; i < 10; ++i) many.push_back(term("Other" + std::to_string(i), {york, york, york}));
    EXPECT_EQ(run(many, heard), "and bob then");
    // A single stopword is never rescued, nor two; a span with another word is tried.
    EXPECT_EQ(run({term("Tom", {tom})}, words({{"and", 1, 2}, {"the", 3, 4}, {"then", 5, 6}})), "and the then");
    // The two middle words share frame 3, where "tom" spikes, so the pair as a span fits the
    // audio. As both are stopwords, it is still not rescued.
    EXPECT_EQ(run({term("Tom", {tom})}, Words{{"and", 0.1, 0.2}, {"and", 0.3, 0.35}, {"then", 0.35, 0.4}, {"then", 0.5, 0.6}}),
              "and and then then");
    // With "bob" in the pair, the two-word span is allowed and one term takes the place of both
    // words: four words go in and three come out.
    EXPECT_EQ(run({term("Tom", {tom})}, Words{{"and", 0.1, 0.2}, {"and", 0.3, 0.35}, {"bob", 0.35, 0.4}, {"then", 0.5, 0.6}}),
              "and Tom then");
}

TEST_F(RescorerTest, CandidateSearch) {
    auto r = rescorer({term("Kubernetes", {kuber, netes}), term("Harbor Point", {harbor, point}),
                       term("Quillbase", {quill, base}), term("Quill", {quill}, std::nullopt, 0.3f)});
    using C = VocabularyRescorer::CandidateMatch;
    auto summary = [](const std::vector<C>& found) {
        Strings out;
        for (const auto& c : found)
            out.push_back(c.term.text + "/" + std::to_string(c.spanLength) + "/" + number_text::format("%.2f", c.similarity));
        return out;
    };
    // The linear scan and the tree must agree on these queries. The flag and the tree are set
    // together, and the tree is built from the rescorer's own terms.
    for (bool tree : {false, true}) {
        r.useBKTree = tree;
        r.bkTree = tree ? std::make_shared<BKTree>(r.vocabulary.terms) : nullptr;
        EXPECT_TRUE(r.findCandidateTermsForWord("", {"x"}, 0.7f, std::nullopt).empty());
        EXPECT_EQ(summary(r.findCandidateTermsForWord("kubernets", {}, 0.7f, std::nullopt)),
                  (Strings{"Kubernetes/1/0.90"}));
        // A multi-word term needs a neighbour.
        EXPECT_TRUE(r.findCandidateTermsForWord("harbor", {}, 0.7f, std::nullopt).empty());
        // "quill" "base": the glued pair, and the word alone at its own threshold 0.3.
        const auto quillBase = summary(r.findCandidateTermsForWord("quill", {"base"}, 0.7f, 0.3f));
        ASSERT_FALSE(quillBase.empty());
        EXPECT_EQ(quillBase.front(), "Quillbase/2/1.00");
        // Only the first place is fixed for both searches; the rest of the list may differ between
        // them, so the single-word match is looked up anywhere in it.
        EXPECT_NE(std::find(quillBase.begin(), quillBase.end(), "Quill/1/1.00"), quillBase.end());
    }
    // Linear: spans of a multi-word term are the phrase; a one-word term never spans 4 words.
    r.useBKTree = false;
    // The phrase "harbour point" is one edit from the term in 13 characters, the space included:
    // 12/13, or 0.92, which clears 0.85.
    EXPECT_EQ(summary(r.findCandidateTermsForWord("harbour", {"point", "x", "y"}, 0.85f, std::nullopt)),
              (Strings{"Harbor Point/2/0.92"}));
    // A threshold of 0 lets any likeness through, so only the limit on span length can keep a
    // match out. The two-word term is exempt because it is matched over phrases.
    for (const auto& c : r.findCandidateTermsForWord("kuber", {"ne", "tes", "now"}, 0.0f, std::nullopt))
        if (c.term.text != "Harbor Point") {
            EXPECT_LE(c.spanLength, 3);
        }
    // A glued triple of fewer than 6 characters is not tried.
    const auto six = rescorer({term("abcdef", {tom})});
    for (const auto& c : six.findCandidateTermsForWord("ab", {"c", "d"}, 0.0f, std::nullopt)) EXPECT_NE(c.spanLength, 3);
    // "abc", "de" and "f" glue to exactly six characters, the smallest length allowed, and match
    // the term in full.
    EXPECT_EQ(summary(six.findCandidateTermsForWord("abc", {"de", "f"}, 0.9f, std::nullopt)), (Strings{"abcdef/3/1.00"}));
    // Equal similarity: the longer span first, whatever the acceptance order.
    const auto ties = rescorer({term("abcd", {tom}), term("abcdef", {tom})});
    EXPECT_EQ(summary(ties.findCandidateTermsForWord("abcd", {"ef"}, 0.9f, std::nullopt)),
              (Strings{"abcdef/2/1.00", "abcd/1/1.00"}));
    // The tree lists a term found by both the pair and the phrase query twice.
    auto treeRescorer = rescorer({term("ab", {tom})});
    treeRescorer.useBKTree = true;
    treeRescorer.bkTree = std::make_shared<BKTree>(treeRescorer.vocabulary.terms);
    // The glued pair "ab" is an exact hit, and the phrase "a b" is one edit away in three
    // characters, 0.67, above 0.3. Both report the same term over the same two words, so whoever
    // uses this list must cope with duplicates.
    const auto twice = treeRescorer.findCandidateTermsForWord("a", {"b"}, 0.3f, std::nullopt);
    EXPECT_EQ(std::count_if(twice.begin(), twice.end(), [](const C& c) { return c.spanLength == 2; }), 2);
}

TEST_F(RescorerTest, WordCentricPassAndTheEntryPoint) {
    auto r = rescorer({term("Kubernetes", {kuber, netes}), term("Harbor Point", {harbor, point})});
    r.useBKTree = true;
    r.bkTree = std::make_shared<BKTree>(r.vocabulary.terms);
    // Writes each word as a single marked token, so that building word timings from the tokens
    // gives back the same words and times.
    auto tokens = [](const Words& w) {
        std::vector<TokenTiming> out;
        for (const auto& word : w) out.push_back({M + word.word, 0, word.startTime, word.endTime, 1});
        return out;
    };
    const auto output = r.ctcTokenRescore("we use kubernets daily", tokens(kKubeWords), kKube, fd, 4.5f, 0.1, 0.5f);
    EXPECT_EQ(output.text, "we use Kubernetes daily");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "kubernets");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");

    const LogProbMatrix harborAudio = audio({blank, the, blank, harbor, point, blank, blank});
    const auto spans = words({{"the", 1, 2}, {"harbour", 3, 4}, {"pint", 4, 5}, {"!", 5, 6}});
    // The "!" becomes a word of its own that normalises to nothing. It matches no term, is not
    // drawn into the span before it and reappears in the output.
    EXPECT_EQ(r.ctcTokenRescore("", tokens(spans), harborAudio, fd, 4.5f, 0.1, 0.5f).text, "the Harbor Point !");

    // Without tokens or without audio, the entry point returns the transcript as given, whichever
    // search is selected.
    for (bool tree : {false, true}) {
        r.useBKTree = tree;
        const auto none = r.ctcTokenRescore("as given", {}, kKube, fd, 4.5f, 0.1, 0.5f);
        EXPECT_EQ(none.text, "as given");
        EXPECT_FALSE(none.wasModified);
        EXPECT_EQ(r.ctcTokenRescore("as given", tokens(kKubeWords), {}, fd, 4.5f, 0.1, 0.5f).text, "as given");
    }
}

TEST(BKTreeSearch, RadiusDuplicatesAndEmptiness) {
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("x", 3).empty());

    // "Book" and "book" are the same key once lowercased, at distance 0 from each other. Both have
    // to be kept and counted, which a tree with one term per node would not manage by itself.
    const BKTree tree({term("Book", {}), term("book", {}), term("Back", {}), term("Cook", {}), term("Books", {}),
                       term("Zebra", {})});
    EXPECT_EQ(tree.count(), 6);
    auto found = [&](const std::string& query, std::int64_t radius) {
        Strings texts;
        for (const auto& r : tree.search(query, radius)) texts.push_back(r.term.text + ":" + std::to_string(r.distance));
        // The order of the tree's results is not promised, so they are sorted. Capitals sort
        // before lowercase letters, which explains the order of the expected lists.
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ(found("BOOK", 0), (Strings{"Book:0", "book:0"}));
    EXPECT_EQ(found("book", 1), (Strings{"Book:0", "Books:1", "Cook:1", "book:0"}));
    EXPECT_EQ(found("book", 2), (Strings{"Back:2", "Book:0", "Books:1", "Cook:1", "book:0"}));
    // A negative radius excludes even exact matches.
    EXPECT_TRUE(found("book", -1).empty());
}

TEST_F(RescorerTest, SkippingHopelessComparisonsChangesNoOutcome) {
    // The pass skips exact similarities that cannot reach a threshold; with
    // the diagnostic lines on it computes every one. Both must agree.
    std::mt19937 random(7);
    const std::string letters = "aeiklnorst";
    auto wordOf = [&](int length) {
        std::string word;
        for (int i = 0; i < length; ++i) word += letters[random() % letters.size()];
        return word;
    };
    std::size_t replaced = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<CustomVocabularyTerm> terms;
        for (int t = 0; t < 6; ++t) {
            std::optional<Strings> aliases;
            // Terms 0 and 3 get a two-word alias, so spans longer than one word are tried as well.
            // Terms 1, 3 and 5 get thresholds of their own between 0.3 and 0.9, because a skip
            // must respect the term's threshold and not just the pass's.
            if (t % 3 == 0) aliases = Strings{wordOf(4) + " " + wordOf(3)};
            std::optional<float> own;
            if (t % 2 == 1) own = 0.3f + 0.1f * static_cast<float>(random() % 7);
            // Ids run from 2 to 19, which leaves out unk, the bare mark and the blank. Each term
            // is thus one real piece that can occur in the random audio.
            terms.push_back(term(wordOf(3 + static_cast<int>(random() % 8)), {static_cast<std::int64_t>(2 + random() % 18)},
                                 aliases, own));
        }
        Words heard;
        std::vector<std::int64_t> frames;
        for (int w = 0; w < 25; ++w) {
            heard.push_back({wordOf(1 + static_cast<int>(random() % 9)), w * 0.2, w * 0.2 + 0.2});
            // Two frames per word, 0.2 s at 0.1 s each, keep the audio in step with the word
            // times: word w starts at frame 2w.
            frames.push_back(static_cast<std::int64_t>(random() % kEntries));
            frames.push_back(blank);
        }
        // Some words copy a term with one letter changed.
        for (int k = 0; k < 5; ++k) {
            // Purely random words seldom come near a term, so without these copies few comparisons
            // would reach the audio. The new letter may equal the old one, which yields an exact
            // match now and then.
            auto text = terms[random() % terms.size()].textLowercased;
            text[random() % text.size()] = letters[random() % letters.size()];
            heard[random() % heard.size()].word = text;
        }
        auto fast = rescorer(terms);
        auto thorough = fast;
        thorough.debugMode = true;
        // Runs through six thresholds from 0.4 to 0.65, since whether a comparison can be skipped
        // depends on this bound.
        const float minSimilarity = 0.4f + 0.05f * static_cast<float>(round % 6);
        const auto a = fast.rescoreWithConstrainedCTCTermCentric("", heard, audio(frames), fd, 4.5f, 0.1, minSimilarity);
        const auto b =
            thorough.rescoreWithConstrainedCTCTermCentric("", heard, audio(frames), fd, 4.5f, 0.1, minSimilarity);
        EXPECT_EQ(a.text, b.text) << round;
        // Stops the test on a mismatch, because the loop below indexes both lists by the length of
        // the first.
        ASSERT_EQ(a.replacements.size(), b.replacements.size()) << round;
        replaced += a.replacements.size();
        for (std::size_t i = 0; i < a.replacements.size(); ++i) {
            EXPECT_EQ(a.replacements[i].originalWord, b.replacements[i].originalWord);
            EXPECT_EQ(a.replacements[i].replacementWord, b.replacements[i].replacementWord);
        }
    }
    // Two passes that replace nothing would agree as well, so the comparison means something only
    // if enough words were replaced.
    EXPECT_GT(replaced, 20u);
}

TEST(BKTreeSearch, FindsExactlyWhatAFullScanFinds) {
    std::mt19937 random(3);
    // Mixes one-byte and two-byte letters and a space, so that a distance taken over bytes would
    // disagree with one taken over characters.
    const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "é", "ß", "ж", " "};
    auto text = [&](int length) {
        std::string out;
        for (int i = 0; i < length; ++i) out += letters[random() % letters.size()];
        return out;
    };
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 1500; ++i) terms.push_back(term(text(1 + static_cast<int>(random() % 9)), {}));
    const BKTree tree(terms);
    // Splitting texts into characters is repeated work in a scan of 1500 terms for each query and
    // radius, so it is done once per lowercased text.
    std::map<std::string, std::vector<std::string>> characters;
    for (const auto& t : terms) characters[t.textLowercased] = StringUtils::characters(t.textLowercased);
    for (int q = 0; q < 60; ++q) {
        // The query may have no characters at all, in which case a term's distance is simply its
        // length.
        const std::string query = text(static_cast<int>(random() % 10));
        const auto queryCharacters = StringUtils::characters(query);
        auto distance = [&](const std::string& lowered) {
            return static_cast<std::int64_t>(StringUtils::levenshteinDistance(characters.at(lowered), queryCharacters));
        };
        for (std::int64_t radius = 0; radius <= 4; ++radius) {
            // Both lists keep duplicates: random texts can repeat, and a term the tree dropped or
            // returned twice makes the sorted lists differ.
            Strings expected, found;
            for (const auto& t : terms)
                if (distance(t.textLowercased) <= radius) expected.push_back(t.text);
            for (const auto& r : tree.search(query, radius)) {
                found.push_back(r.term.text);
                // Checks the reported distance as well as membership. at() throws if the tree
                // returns a text that none of the terms has.
                EXPECT_EQ(r.distance, distance(r.normalizedText));
            }
            std::sort(expected.begin(), expected.end());
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected) << "'" << query << "' within " << radius;
        }
    }
    // The bounded distance agrees with the full one up to its limit.
    CharacterCodes codes;
    for (int k = 0; k < 300; ++k) {
        const auto a = codes.add(text(static_cast<int>(random() % 12)));
        const auto b = codes.add(text(static_cast<int>(random() % 12)));
        const std::size_t full = editDistance(a, b), limit = random() % 8;
        // Above the limit only "more than the limit" is required, not the true value: with a
        // distance of 6 and a limit of 3, any result over 3 will do. That freedom is what allows
        // the computation to stop early.
        const std::size_t bounded = editDistanceWithin(a, b, limit);
        if (full <= limit)
            EXPECT_EQ(bounded, full);
        else
            EXPECT_GT(bounded, limit);
        // The bag distance must not exceed the edit distance. Only as a lower bound can it rule
        // out a pair without the full computation; a value too high would discard real matches.
        EXPECT_LE(CharacterBag::distance(CharacterBag::of(a), CharacterBag::of(b)), full);
    }
}

}  // namespace
