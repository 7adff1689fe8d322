/*
 * Checks the plain value types of speech recognition and the token matcher without running a
 * model. Literal inputs go in and the exact output is compared: configuration defaults, token
 * timings grouped into words, results turned to JSON and back, metric and error texts, and
 * overlaps between token lists. The tests share no state, so they can run in any order. The
 * matcher cases matter beyond this file, since joining decoded windows depends on the same kind of
 * overlap search.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRConfig.h"
#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/SequenceMatcher.h"
#include "TinyAsrBundle.h"

using namespace brookvoice;
using asrtest::M;

namespace {

TEST(ASRConfigTest, DefaultsAndWorkerCountFloor) {
    const ASRConfig& d = ASRConfig::defaultConfig();
    EXPECT_EQ(d.sampleRate, 16000);
    EXPECT_EQ(d.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(d.encoderHiddenSize, 1024);
    EXPECT_EQ(d.parallelChunkConcurrency, 4);
    EXPECT_TRUE(d.streamingEnabled);
    // The threshold counts samples, not seconds: 480000 at 16000 Hz is 30 s.
    EXPECT_EQ(d.streamingThreshold, 480000);
    EXPECT_TRUE(d.melChunkContext);
    EXPECT_FALSE(d.dualDecodeArbitration);
    const TdtConfig& t = TdtConfig::defaultConfig();
    EXPECT_EQ(t.maxSymbolsPerStep, 10);
    EXPECT_EQ(t.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.blankId, 8192);
    EXPECT_EQ(t.boundarySearchFrames, 20);
    EXPECT_EQ(t.maxTokensPerChunk, 150);
    EXPECT_EQ(t.consecutiveBlankLimit, 5);
    // Each pair is the worker count passed in and the count the config must hold. Zero and
    // negative counts are raised to 1, so a config can't ask for no workers; 8 passes unchanged.
    for (auto [given, held] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {8, 8}})
        EXPECT_EQ(ASRConfig(16000, TdtConfig(), 1024, given).parallelChunkConcurrency, held);
}

TEST(WordTimingsTest, GroupsTokensIntoWords) {
    struct Case {
        std::string name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    // A word takes its start from its first piece and its end from its last: "Hel" at 0.0 to 0.08
    // plus "lo" at 0.08 to 0.16 gives "Hello" at 0.0 to 0.16. Skipped tokens must not stretch that
    // span, which is why the empty token is given the far-off times 5 to 6. A lone marker lends no
    // time either: the word "x" starts at 3, not at the marker's 0.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"marker words",
         {{M + "Hel", 1, 0.0, 0.08, 1}, {"lo", 2, 0.08, 0.16, 1}, {M + "world", 3, 0.24, 0.32, 1}},
         {{"Hello", 0.0, 0.16}, {"world", 0.24, 0.32}}},
        {"blank, pad and empty tokens are skipped",
         {{"<blank>", 0, 0, 1, 1}, {M + "Hel", 1, 0.0, 0.08, 1}, {"", 0, 5, 6, 1}, {"<pad>", 0, 7, 8, 1},
          {"lo", 2, 0.08, 0.16, 1}},
         {{"Hello", 0.0, 0.16}}},
        {"first token without marker opens a word", {{"ab", 1, 0.5, 0.6, 1}}, {{"ab", 0.5, 0.6}}},
        {"space-led letters", {{" a", 1, 0, 1, 1}, {" b", 2, 1, 2, 1}}, {{"a", 0, 1}, {"b", 1, 2}}},
        {"lone marker then a piece", {{M, 1, 0, 1, 1}, {"x", 2, 3, 4, 1}}, {{"x", 3, 4}}},
        {"lone marker", {{M, 1, 0, 1, 1}}, {}},
        {"newlines are kept", {{M + "a\n", 1, 0, 1, 1}}, {{"a\n", 0, 1}}},
    };
    // The case name is printed on failure, because the loop reports the same source position for
    // every row.
    for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRResultTest, JsonFormsRatesAndRescoring) {
    ASRResult result{"hi", 0.5f, 10.0, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    nlohmann::json j = result;
    EXPECT_FALSE(j.contains("tokenTimings"));
    EXPECT_FALSE(j.contains("performanceMetrics"));
    EXPECT_EQ(j.get<ASRResult>(), result);
    // The factor is audio length over processing time: 10.0 s / 0.5 s = 20. With a processing time
    // of 0 the answer is infinity rather than an error.
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
    EXPECT_TRUE(std::isinf(ASRResult{"", 0, 1, 0}.rtfx()));

    result.tokenTimings = std::vector<TokenTiming>{{" hi", 4, 0.1, 0.2, 0.9f}};
    result.performanceMetrics = ASRPerformanceMetrics{1, 2, 3, 4, 5, 6, 7.5f};
    result.ctcDetectedTerms = std::vector<std::string>{"a"};
    EXPECT_EQ(nlohmann::json(result).get<ASRResult>(), result);

    // Duration is required, so a missing key throws. An optional field such as tokenTimings may be
    // absent or null, and both read back as no value.
    nlohmann::json missing = nlohmann::json(result);
    missing.erase("duration");
    EXPECT_THROW(missing.get<ASRResult>(), nlohmann::json::exception);
    missing = nlohmann::json(result);
    missing["tokenTimings"] = nullptr;
    EXPECT_FALSE(missing.get<ASRResult>().tokenTimings.has_value());

    // A value of the wrong JSON type is a decoding error, never converted.
    const nlohmann::json good = result;
    // Each row is a JSON pointer into a complete result and the value planted there. 3.7 must not
    // be cut to the token id 3, nor true read as the number 1. Null is refused for the required
    // text although it is accepted for optional fields.
    const std::vector<std::pair<std::string, nlohmann::json>> wrong = {
        {"/tokenTimings/0/tokenId", 3.7},   {"/tokenTimings/0/tokenId", "4"}, {"/tokenTimings/0/confidence", true},
        {"/tokenTimings/0/startTime", "0"}, {"/tokenTimings/0/token", 5},     {"/confidence", true},
        {"/duration", "10"},                {"/text", nullptr},               {"/performanceMetrics/rtfx", false},
        {"/performanceMetrics/gpuUtilization", "7"}, {"/ctcDetectedTerms/0", 1}, {"/tokenTimings", "none"},
    };
    for (const auto& [where, value] : wrong) {
        // A fresh copy for each row keeps exactly one defect in the document, so a throw can only
        // come from that field.
        nlohmann::json bad = good;
        bad[nlohmann::json::json_pointer(where)] = value;
        EXPECT_THROW(bad.get<ASRResult>(), nlohmann::json::exception) << where << " = " << value;
    }

    // Passing nullopt clears the earlier term list {"a"} instead of keeping it, while the token
    // timings carry over although the text has changed.
    const auto rescored = result.withRescoring("HI", std::nullopt, std::vector<std::string>{"b"});
    EXPECT_EQ(rescored.text, "HI");
    EXPECT_FALSE(rescored.ctcDetectedTerms);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
}

TEST(ASRResultTest, MetricsSummary) {
    const ASRPerformanceMetrics m{0.1234, 0.1234, 0.1234, 0.1234, 25.0f, 512.0f, std::nullopt};
    EXPECT_EQ(m.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 0.123s\n- Decoder: 0.123s\n- Total: 0.123s\n"
              "- RTFx: 25.0x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");
    ASRPerformanceMetrics g = m;
    g.gpuUtilization = 42.25f;
    // 42.25 lies exactly halfway between two one-decimal values and is exact in binary, so the
    // rounding rule of the formatter decides. Either neighbour is accepted.
    EXPECT_TRUE(g.summary().ends_with("- GPU Utilization: 42.2%") || g.summary().ends_with("- GPU Utilization: 42.3%"));
}

TEST(ASRErrorTest, Descriptions) {
    EXPECT_STREQ(ASRError::processingFailed("x").what(), "ASR processing failed: x");
    EXPECT_STREQ(ASRError::unsupportedPlatform("y").what(), "y");
    EXPECT_STREQ(ASRError::fileAccessFailed("/a.wav", "gone").what(), "Failed to access audio file at /a.wav: gone");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

TEST(SequenceMatcherTest, SuffixPrefixAndBoundedSearches) {
    auto eq = [](int a, int b) { return a == b; };
    using V = std::vector<int>;
    // The three numbers are the start in the left list, the start in the right list and the
    // length: {7, 8} begins at index 2 on the left and 0 on the right.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{5, 6, 7, 8}, V{7, 8, 9}, 10, eq), (SequenceMatch{2, 0, 2}));
    // A suffix match needs at least two equal elements. A maximum overlap of 1 can therefore never
    // succeed, and neither can the single shared 3 in the next case.
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{5, 6, 7, 8}, V{7, 8, 9}, 1, eq));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{1, 2, 3}, V{3, 4}, 10, eq));
    // With repeated values several lengths fit; the longest one, 3, wins.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{2, 2, 2}, V{2, 2, 2, 2}, 8, eq), (SequenceMatch{0, 0, 3}));

    // Here the common run may lie inside both lists: {3, 4} is at index 2 on the left and 1 on the
    // right.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 3, 4, 5}, V{9, 3, 4, 7}, 5, 20, eq),
              (SequenceMatch{2, 1, 2}));
    // The fourth argument limits how far into the right list a match may start. With 1 only index
    // 0 is tried, and the run starts at 1.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 3, 4, 5}, V{9, 3, 4, 7}, 5, 1, eq));
    // A window of 2 leaves only {4, 5} of the left list, which no longer holds the run {3, 4}.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 3, 4, 5}, V{9, 3, 4, 7}, 2, 20, eq));
    // The reported left start, 3, counts from the beginning of the whole list, not from the
    // beginning of the window.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 3, 4, 5}, V{4, 5}, 2, 20, eq), (SequenceMatch{3, 0, 2}));
    // Outside the contract: no failure.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{1, 2}, V{1, 2}, 1, -3, eq));
}

TEST(SequenceMatcherTest, LongestCommonSubsequence) {
    auto eq = [](char a, char b) { return a == b; };
    using V = std::vector<char>;
    // Matches come back as single pairs of length 1 in ascending order, here x at (0, 0) and z at
    // (2, 1).
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'x', 'y', 'z'}, V{'x', 'z'}, eq),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{'x'}, V{'w'}, eq).empty());
    // Either x or y could be the common element, as their order is swapped. The expected pair
    // fixes the tie on y, at 1 on the left and 0 on the right.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'x', 'y'}, V{'y', 'x'}, eq),
              (std::vector<SequenceMatch>{{1, 0, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{}, V{'x'}, eq).empty());
}

}  // namespace
