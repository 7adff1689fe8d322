/*
 * Checks keyword search over rows of log-probabilities, from the bare dynamic-programming table up
 * to audio run through tiny generated models. A score is the sum along the best path divided by
 * the number of real tokens in the keyword, and a span is a half-open range of frames. The search
 * tests give hand-made rows to a spotter that holds no models. The fixture tests write a model
 * pair to disk, load it, and follow audio through chunking, inference, normalisation and joining.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Vocabulary/CtcDPAlgorithm.h"
#include "Brookvoice/Vocabulary/CtcKeywordSpotter.h"
#include "VocabularyKit.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::spikes;
using Occurrence = CtcDPAlgorithm::Occurrence;

namespace {

constexpr std::int64_t V = 6;      // ids 0 ... 4 and the blank 5
constexpr std::int64_t B = 5;
// The score of a keyword whose tokens each sit on a 0.9 spike, about -0.105; dividing by the token
// count makes it the same for any keyword length.
const float lp9 = std::log(0.9f);

std::vector<Occurrence> spot(const LogProbMatrix& frames, const std::vector<std::int64_t>& keyword,
                             float minScore = -15.0f, bool merge = true, std::int64_t blank = B) {
    return CtcDPAlgorithm::ctcWordSpotMultiple(frames, keyword, minScore, merge, blank);
}

// The last constructor argument holds the CTC ids, the ones the spotter searches with.
CustomVocabularyTerm ctcTerm(const std::string& text, std::vector<std::int64_t> ctc) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ctc));
}

}  // namespace

TEST(CtcWordSpotting, FindsAKeywordWithItsScoreAndSpan) {
    const auto frames = spikes(V, {B, 1, 2, B, B});
    const auto found = spot(frames, {1, 2});
    ASSERT_EQ(found.size(), 1u);
    // The path adds log 0.9 for frame 1 and again for frame 2, and the sum is halved for two
    // tokens. The blank frames around the match are outside the span and cost nothing.
    EXPECT_NEAR(found[0].score, lp9, 1e-5);
    EXPECT_EQ(found[0].startFrame, 1);
    EXPECT_EQ(found[0].endFrame, 3);

    // Both occurrences of a repeated word, in row order.
    const auto twice = spot(spikes(V, {1, 2, B, B, 1, 2, B}), {1, 2}, -15.0f, false);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].startFrame, 0);
    EXPECT_EQ(twice[1].startFrame, 4);
    EXPECT_EQ(twice[1].endFrame, 6);
}

TEST(CtcWordSpotting, NothingToFindOrNoRoomToFindIt) {
    const auto frames = spikes(V, {1, 2, 3});
    EXPECT_TRUE(spot(frames, {}).empty());
    EXPECT_TRUE(spot({}, {1}).empty());
    // Each token takes at least one frame, so two tokens cannot fit into one.
    EXPECT_TRUE(spot(spikes(V, {1}), {1, 2}).empty());
    // An id the rows do not have is never reachable.
    EXPECT_TRUE(spot(frames, {1, 9}).empty());
    // Only -1 is a wildcard; other negative ids are treated like ids past the end of the row.
    EXPECT_TRUE(spot(frames, {1, -4}).empty());
    // A threshold above every score leaves even the single-best fallback out.
    EXPECT_TRUE(spot(frames, {1, 2}, 1.0f).empty());
}

TEST(CtcWordSpotting, AKeywordOverZeroFramesHasNoMatch) {
    const auto tables = CtcDPAlgorithm::fillDPTable(LogProbMatrix{}, {1, 2}, B);
    // The table has one row more than there are frames and one column more than there are tokens.
    // Row 0 stands for no frames read: the empty keyword scores 0 there, and a real keyword cannot
    // be reached.
    EXPECT_EQ(tables.rows, 1);
    EXPECT_EQ(tables.columns, 3);
    EXPECT_EQ(tables.score(0, 0), 0.0f);
    EXPECT_EQ(tables.score(0, 2), CtcDPAlgorithm::unreachable);

    CtcKeywordSpotter spotter(CtcModels{}, B);
    const auto match = spotter.ctcWordSpotConstrained(LogProbMatrix{}, {1, 2}, 0, 10);
    EXPECT_EQ(match.score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(match.startFrame, 0);
}

// Table cells hold plain path sums, while the results of spot() are divided by the token count.
// That is why some checks below read the table and others the occurrences.
TEST(CtcWordSpotting, RepeatsWildcardsAndBlanks) {
    // The same id twice needs a blank frame between the two.
    EXPECT_TRUE(spot(spikes(V, {2, 2}), {2, 2}).empty());
    const auto repeated = spot(spikes(V, {2, B, 2}), {2, 2});
    ASSERT_EQ(repeated.size(), 1u);
    // Three frames at log 0.9 are divided by two tokens, hence the factor 1.5.
    EXPECT_NEAR(repeated[0].score, 1.5f * lp9, 1e-5);  // the blank between is scored too

    // A wildcard absorbs any stretch at no cost; only real tokens count.
    const auto wild = spot(spikes(V, {1, 4, 4, 3, 2}), {1, -1, 2});
    ASSERT_EQ(wild.size(), 1u);
    // Frames 1 to 3 fall to the wildcard and add nothing. The sum is 2 × log 0.9 and the divisor
    // is 2, not 3, since the wildcard is not counted.
    EXPECT_NEAR(wild[0].score, lp9, 1e-5);
    EXPECT_EQ(wild[0].startFrame, 0);
    EXPECT_EQ(wild[0].endFrame, 5);
    // Two wildcards in a row need a frame between them too.
    EXPECT_EQ(CtcDPAlgorithm::fillDPTable(spikes(V, {4, 4}), {-1, -1}, B).score(2, 2), CtcDPAlgorithm::unreachable);
    // The whole sum here is the blank in the middle, as both wildcard frames are free.
    EXPECT_NEAR(CtcDPAlgorithm::fillDPTable(spikes(V, {4, B, 4}), {-1, -1}, B).score(3, 2), lp9, 1e-5);
    // Only wildcards: normalised by 1, not by 0.
    const auto onlyWild = spot(spikes(V, {4, 4}), {-1});
    ASSERT_FALSE(onlyWild.empty());
    EXPECT_TRUE(std::isfinite(onlyWild[0].score));

    // A blank id outside the rows makes blank frames free.
    LogProbMatrix narrow = {vocabtest::logs({0.5f, 0.5f}), vocabtest::logs({0.5f, 0.5f})};
    // The rows have entries 0 and 1 only, so blank 7 has no probability to add, and the score is
    // the token's own log 0.5.
    const auto free = spot(narrow, {1}, -15.0f, true, 7);
    ASSERT_FALSE(free.empty());
    EXPECT_NEAR(free[0].score, std::log(0.5f), 1e-5);
}

TEST(CtcWordSpotting, TouchingSpansMergeFromTheBetterOne) {
    // Two occurrences back to back: [0, 2) weaker, [2, 4) stronger.
    auto frames = spikes(V, {1, 2, 1, 2}, 0.6f);
    const auto strong = spikes(V, {1, 2}, 0.95f);
    frames[2] = strong[0];
    frames[3] = strong[1];
    const auto apart = spot(frames, {1, 2}, -15.0f, false);
    ASSERT_EQ(apart.size(), 2u);
    const auto merged = spot(frames, {1, 2});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(merged[0].score, std::log(0.95f), 1e-5);
    // The merged result takes over the span of the better match, not the union [0, 4). The weaker
    // pair scores log 0.6, about -0.51, against about -0.05.
    EXPECT_EQ(merged[0].startFrame, 2);
    EXPECT_EQ(merged[0].endFrame, 4);
}

TEST(CtcKeywordSpotterSearch, ThresholdsTermsAndOrder) {
    CtcKeywordSpotter spotter(CtcModels{}, B);
    const auto frames = spikes(V, {1, 2, 3, 4, B, 1, 2});
    // Each term tests one rule: "xy" has ids that would match but a text of two letters,
    // "fallback" has ids in another argument while its CTC ids are empty, and "long" has to cross
    // the blank at frame 4.
    CustomVocabularyContext vocabulary({ctcTerm("first", {1, 2}), ctcTerm("xy", {1, 2}),
                                        CustomVocabularyTerm("fallback", std::nullopt, std::nullopt,
                                                             std::vector<std::int64_t>{1, 2},
                                                             std::vector<std::int64_t>{}),
                                        ctcTerm("long", {1, 2, 3, 4, 1, 2}), ctcTerm("third", {3, 4})});
    const auto result = spotter.spotKeywordsFromLogProbs(frames, 0.5, vocabulary);
    EXPECT_EQ(result.totalFrames, 7);
    EXPECT_EQ(result.logProbs.size(), 7u);
    // Too short and empty CTC ids are never searched; terms keep their order.
    std::vector<std::string> order;
    for (const auto& d : result.detections) order.push_back(d.term.text);
    // "first" twice (frames 0-2 and 5-7), "long" once, "third" once.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "first", "long", "third"}));
    EXPECT_EQ(result.detections[1].startFrame, 5);
    // Times are frame indices multiplied by the frame duration of 0.5: 5 gives 2.5, and the
    // exclusive end 7 gives 3.5.
    EXPECT_DOUBLE_EQ(result.detections[1].startTime, 2.5);
    EXPECT_DOUBLE_EQ(result.detections[1].endTime, 3.5);

    // With a minimum score, six tokens relax it by three.
    auto weak = spikes(V, {1, 2, 3, 4, 1, 2}, 0.2f);
    const float perToken = std::log(0.2f);  // about -1.61
    auto at = [&](float minScore) {
        return spotter.spotKeywordsFromLogProbs(weak, 0.08, CustomVocabularyContext({ctcTerm("long", {1, 2, 3, 4, 1, 2})}),
                                                minScore)
            .detections.size();
    };
    // The threshold passed is about -0.61, which the score of -1.61 would miss. Lowered by three
    // to about -3.61, it lets the match through.
    EXPECT_EQ(at(perToken + 1.0f), 1u);   // searched at perToken - 2
    EXPECT_EQ(at(perToken + 3.5f), 0u);   // searched at perToken + 0.5
    EXPECT_EQ(at(std::numeric_limits<float>::quiet_NaN()), 1u);  // as if none were given: -15
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary).detections.empty());
}

TEST(CtcKeywordSpotterSearch, ConstrainedWindow) {
    CtcKeywordSpotter spotter(CtcModels{}, B);
    const auto frames = spikes(V, {1, 2, B, 1, 2, B});
    // The window holds frames 2 to 5. The match is reported in positions of the full matrix, so it
    // starts at 3 and not at 1, its place within the window.
    const auto inWindow = spotter.ctcWordSpotConstrained(frames, {1, 2}, 2, 6);
    EXPECT_NEAR(inWindow.score, lp9, 1e-5);
    EXPECT_EQ(inWindow.startFrame, 3);
    EXPECT_EQ(inWindow.endFrame, 5);
    // The window starts after the last of the six frames. The result is minus infinity, and its
    // start frame repeats the requested 9.
    const auto beyond = spotter.ctcWordSpotConstrained(frames, {1, 2}, 9, 12);
    EXPECT_EQ(beyond.score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(beyond.startFrame, 9);
    // The negative start is raised to 0, which leaves two frames for three tokens. A failed match
    // has an empty span at the start of the window.
    const auto negative = spotter.ctcWordSpotConstrained(frames, {1, 2, 1}, -4, 2);
    EXPECT_EQ(negative.score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(negative.startFrame, 0);
    EXPECT_EQ(negative.endFrame, 0);
}

TEST(CtcKeywordSpotterSearch, LogSoftmaxTemperatureAndBlankBias) {
    const LogProbMatrix raw = {{1.0f, 2.0f, 3.0f}, {}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.0f);
    float sum = 0;
    for (float x : plain[0]) sum += std::exp(x);
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    // Log-softmax subtracts one common value from a row, so differences between raw entries
    // survive: 3 - 2 stays 1. The empty second row has to stay empty.
    EXPECT_NEAR(plain[0][2] - plain[0][1], 1.0f, 1e-6);
    EXPECT_TRUE(plain[1].empty());
    const auto hot = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 2.0f, 0.5f);
    EXPECT_NEAR(hot[0][1] - hot[0][0], 0.5f, 1e-6);
    // The bias comes off after the division by the temperature: (3 - 2) / 2 - 0.5 = 0. Taken off
    // before it, the difference would be (2.5 - 2) / 2 = 0.25.
    EXPECT_NEAR(hot[0][2] - hot[0][1], 0.5f - 0.5f, 1e-6);  // the blank lost its bias
}

TEST(CtcKeywordSpotterSearch, ChunkPlan) {
    using Plan = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(CtcKeywordSpotter::chunkPlan(240000), (Plan{{0, 240000}}));
    // Chunks are at most 240000 samples long and start 208000 apart, so neighbours share 32000
    // samples. A single sample over the limit already needs a second chunk, which begins at 208000
    // and ends with the audio.
    EXPECT_EQ(CtcKeywordSpotter::chunkPlan(240001), (Plan{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkPlan(500000), (Plan{{0, 240000}, {208000, 448000}, {416000, 500000}}));
}

class CtcKeywordSpotterModels : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // Four pieces make the blank id 4, and the last constructor argument has to say the same. Each
    // call writes into the same folder, so results of one spotter should be taken before the next
    // is made.
    CtcKeywordSpotter spotter(vocabtest::CtcPairSpec spec) {
        spec.pieces = 4;
        const auto folder = dir.path() / "pair";
        vocabtest::writeCtcModels(folder, spec);
        vocabtest::writeVocabJson(folder, {"a", "b", "c", "d"});
        return CtcKeywordSpotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), 4);
    }
    // The first of several equal maxima wins.
    static std::int64_t argmax(const std::vector<float>& row) {
        return std::max_element(row.begin(), row.end()) - row.begin();
    }
};

TEST_F(CtcKeywordSpotterModels, ShortAudioKeepsOnlyItsOwnFrames) {
    vocabtest::CtcPairSpec spec;
    spec.frameTokens = {{10, 1}, {11, 1}, {12, 2}, {13, 2}};
    const auto s = spotter(spec);
    CustomVocabularyContext vocabulary({ctcTerm("bee", {1, 2})});

    EXPECT_EQ(s.spotKeywordsWithLogProbs(std::vector<float>{}, vocabulary).totalFrames, 0);

    const auto result = s.spotKeywordsWithLogProbs(asrtest::clockAudio(80000), vocabulary);
    // The frame count follows from 240000 / 188, about 1276.6 samples per frame, and not from the
    // mel model's window of 1280: 80000 / 1276.6 is 62.7, rounded up to 63. The duration then
    // spreads the real audio length over those 63 frames.
    EXPECT_EQ(result.totalFrames, 63);  // ceil(80000 / (240000 / 188))
    EXPECT_DOUBLE_EQ(result.frameDuration, 80000.0 / 63.0 / 16000.0);
    EXPECT_EQ(argmax(result.logProbs[10]), 1);
    EXPECT_EQ(argmax(result.logProbs[12]), 2);
    EXPECT_EQ(argmax(result.logProbs[20]), 4);
    ASSERT_EQ(result.detections.size(), 1u);
    // The start and end are free: the best span is the last "b" and the first "c".
    EXPECT_EQ(result.detections[0].startFrame, 11);
    EXPECT_EQ(result.detections[0].endFrame, 13);
    // A scripted frame has one logit of 8 and four of 0, so its log-probability is 8 - log(e^8 +
    // 4), about -0.00134. Both tokens have this value, and so does their average.
    EXPECT_NEAR(result.detections[0].score, -std::log(1 + 4 * std::exp(-8.0f)), 1e-4);
}

TEST_F(CtcKeywordSpotterModels, LongAudioIsChunkedAndJoined) {
    vocabtest::CtcPairSpec spec;
    // The second chunk starts at sample 208000, which is 162.5 windows of 1280, so its windows can
    // straddle two clock values. With token 3 on three frames in a row, frame 201 reads 3
    // whichever way the mean rounds.
    spec.frameTokens = {{100, 1}, {101, 1}, {200, 3}, {201, 3}, {202, 3}};
    const auto s = spotter(spec);
    const auto result = s.computeLogProbs(ArrayAudioSampleSource(asrtest::clockAudio(320000)));
    // 188 frames, then 88 more of which 25 overlap the first chunk's end.
    EXPECT_EQ(result.totalFrames, 188 + 88 - 25);
    // Shared samples count once; the two chunk lengths would add up to 352000.
    EXPECT_EQ(result.audioSamplesUsed, 320000);
    EXPECT_EQ(argmax(result.logProbs[100]), 1);
    EXPECT_EQ(argmax(result.logProbs[201]), 3);
    // Inside the overlap both chunks agree, so the joined entries keep their value.
    const auto single = s.computeLogProbs(ArrayAudioSampleSource(asrtest::clockAudio(240000)));
    // Frame 170 lies in the overlap, which covers frames 163 to 187 of the joined rows.
    EXPECT_NEAR(result.logProbs[170][4], single.logProbs[170][4], 1e-5);
}

TEST_F(CtcKeywordSpotterModels, OutputLayoutsAndFaults) {
    const auto audio = asrtest::clockAudio(32000);
    vocabtest::CtcPairSpec spec;
    spec.frameTokens = {{5, 2}};
    // The default output layout gives the reference that the other layouts are compared with, so
    // it is computed before `spec` is changed.
    const auto reference = spotter(spec).computeLogProbs(ArrayAudioSampleSource(audio)).logProbs;
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(argmax(reference[5]), 2);

    struct Case {
        vocabtest::HeadOutput output;
        bool float16Audio, rankOneAudio, melLength;
        std::string failure;
    };
    // Input variations are spread over the working layouts. Output that is already a log-softmax
    // must give the same rows as raw logits, which holds even if it is normalised again, as its
    // exponentials sum to 1.
    const std::vector<Case> cases = {
        {vocabtest::HeadOutput::raw4, false, false, true, ""},
        {vocabtest::HeadOutput::logSoftmaxOnly, true, false, false, ""},
        {vocabtest::HeadOutput::raw3, false, true, true, ""},
        {vocabtest::HeadOutput::none, false, false, true,
         "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
         "ctc_head_output)"},
        {vocabtest::HeadOutput::rank2, false, false, true, "ASR processing failed: Unexpected CTC output rank: [188, 5]"},
    };
    for (const auto& c : cases) {
        spec.output = c.output;
        spec.float16Audio = c.float16Audio;
        spec.rankOneAudio = c.rankOneAudio;
        spec.melLength = c.melLength;
        const auto s = spotter(spec);
        if (!c.failure.empty()) {
            try {
                s.computeLogProbs(ArrayAudioSampleSource(audio));
                ADD_FAILURE() << c.failure;
            } catch (const ASRError& error) {
                EXPECT_EQ(std::string(error.what()), c.failure);
            }
            // A failing layout has no rows to compare.
            continue;
        }
        const auto logProbs = s.computeLogProbs(ArrayAudioSampleSource(audio)).logProbs;
        // Stops the test on a different frame count, since the loop below indexes `reference` with
        // the same positions.
        ASSERT_EQ(logProbs.size(), reference.size());
        for (std::size_t t = 0; t < logProbs.size(); ++t)
            for (std::size_t v = 0; v < logProbs[t].size(); ++v) EXPECT_NEAR(logProbs[t][v], reference[t][v], 1e-4);
    }
}
