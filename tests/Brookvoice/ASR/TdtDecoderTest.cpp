/*
 * Runs the decoder over one encoder window at a time with a scripted joint model, and checks the
 * tokens it records and the state it hands on. The script gives each token's frame and duration,
 * so expected positions can be worked out by hand. The state goes in and comes out: lastToken and
 * the hidden state carry the text on, and timeJump tells where decoding stopped relative to the
 * window's end. The closing tests call the language filter, the blocklist and the V2 adapter
 * directly.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/TdtDecoder.h"
#include "TinyAsrBundle.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using asrtest::JointMode;
using asrtest::ScriptedToken;

namespace {

constexpr std::int64_t kBlank = 1024;

// The blank id has to match the one the scripted models are built with, so both use kBlank. The
// change runs last and can overwrite what is set here.
ASRConfig configWith(std::function<void(TdtConfig&)> change = {}) {
    TdtConfig tdt;
    tdt.blankId = kBlank;
    if (change) change(tdt);
    return ASRConfig().with(tdt, 1024);
}

// Keeps the state beside the hypothesis, because the tests also check what a following window
// would inherit.
struct DecodeRun {
    TdtHypothesis hypothesis;
    TdtDecoderState state{2};
};

class TdtDecoderTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    int folder = 0;

    // Each call writes its models to a new numbered folder, so one test can decode several
    // scripts. The prepare callback fills the state before decoding, as if an earlier window had
    // left it.
    DecodeRun decode(JointMode mode, const std::vector<ScriptedToken>& script, TdtDecodeRequest request,
               const ASRConfig& config = configWith(), std::function<void(TdtDecoderState&)> prepare = {}) {
        auto models = asrtest::makeDecoderPair(dir.path() / std::to_string(folder++), kBlank, mode, script);
        DecodeRun run;
        if (prepare) prepare(run.state);
        run.hypothesis = TdtDecoderV3(config).decodeWithTimings(request, *models.decoder, *models.joint, run.state);
        return run;
    }

    // Counts all frames as audio; a test that needs padding lowers actualAudioFrames afterwards.
    static TdtDecodeRequest window(std::int64_t frames, bool last = false, std::int64_t offset = 0) {
        TdtDecodeRequest r;
        r.encoderOutput = asrtest::frameClockEncoderOutput(frames);
        r.encoderSequenceLength = frames;
        r.actualAudioFrames = frames;
        r.isLastChunk = last;
        r.globalFrameOffset = offset;
        return r;
    }
};

// Timestamps are window frames plus the offset, 100 + 2 and 100 + 6, and the score is the sum of
// the confidences, not their mean.
TEST_F(TdtDecoderTest, RecordsTokensWithGlobalFramesDurationsAndCarriesState) {
    auto run = decode(JointMode::replay, {{2, 5, 2, 0.8f}, {6, 7, 1, 0.6f}}, window(20, false, 100));
    const auto& h = run.hypothesis;
    EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{5, 7}));
    EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{102, 106}));
    EXPECT_EQ(h.tokenDurations, (std::vector<std::int64_t>{2, 1}));
    ASSERT_EQ(h.tokenConfidences.size(), 2u);
    EXPECT_FLOAT_EQ(h.score, 0.8f + 0.6f);
    EXPECT_EQ(h.lastToken, 7);
    EXPECT_EQ(run.state.lastToken, 7);
    // Decoding stopped exactly at the window's 20 frames, so nothing is left over.
    EXPECT_EQ(run.state.timeJump, 0);
    // A freshly primed state leaves no cached prediction output behind.
    EXPECT_FALSE(run.state.predictorOutput.has_value());
    // The LSTM state was written in place: two tokens were fed.
    EXPECT_EQ(run.state.hiddenState.value(0), 2.0);
    // The hypothesis's own decState lacks the last token, so the carried one has to be read from
    // run.state.
    EXPECT_FALSE(h.decState->lastToken.has_value());
}

// A duration of 0 keeps the decoder on its frame. The first zero at frame 3 is recorded as it is;
// the second is recorded as 1, which takes the decoder on to frame 4.
TEST_F(TdtDecoderTest, DurationZeroTokensShareAFrameThenMoveOn) {
    auto run = decode(JointMode::replay, {{3, 5, 0}, {3, 6, 0}, {4, 8, 1}}, window(20));
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<std::int64_t>{5, 6, 8}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<std::int64_t>{3, 3, 4}));
    EXPECT_EQ(run.hypothesis.tokenDurations, (std::vector<std::int64_t>{0, 1, 1}));
}

TEST_F(TdtDecoderTest, SymbolsPerStepOfOneForcesTimeOn) {
    const std::vector<ScriptedToken> script = {{2, 5}, {3, 6}, {4, 7}};
    EXPECT_EQ(decode(JointMode::frameTable, script, window(20)).hypothesis.ySequence,
              (std::vector<std::int64_t>{5, 6, 7}));
    // With one symbol per step, token 5 at frame 2 is followed by a forced move past frame 3, so
    // token 6 is missed and token 7 at frame 4 comes next.
    auto run = decode(JointMode::frameTable, script, window(20), configWith([](TdtConfig& c) { c.maxSymbolsPerStep = 1; }));
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<std::int64_t>{5, 7}));
}

TEST_F(TdtDecoderTest, TokenCapStopsTheWindowAndReportsWhereItStopped) {
    auto run = decode(JointMode::frameTable, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}, window(20),
                      configWith([](TdtConfig& c) { c.maxTokensPerChunk = 2; }));
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(run.state.lastToken, 6);
    // The stopping index less the window length: index 4 of 20 gives -16, negative because frames
    // remain.
    EXPECT_EQ(run.state.timeJump, 4 - 20);
}

TEST_F(TdtDecoderTest, StartFrameRules) {
    struct Case {
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
        std::int64_t expected;
    };
    // The start is time jump plus adjustment, not below zero: 3 + 2 = 5, and 3 - 25 becomes 0. A
    // missing time jump counts as 0, but a jump of exactly 0 without adjustment starts at 25. An
    // override beats them all, so 30 with an override of 7 starts at 7.
    const std::vector<Case> cases = {{std::nullopt, 0, std::nullopt, 0}, {0, 0, std::nullopt, 25},
                                     {3, -25, std::nullopt, 0},          {3, 2, std::nullopt, 5},
                                     {std::nullopt, 4, std::nullopt, 4}, {30, 0, 7, 7}};
    // A token on every frame makes the first timestamp equal to the start frame.
    std::vector<ScriptedToken> everyFrame;
    for (std::int64_t f = 0; f < 40; ++f) everyFrame.push_back({f, 100 + f});
    for (const auto& c : cases) {
        auto request = window(40);
        request.contextFrameAdjustment = c.adjustment;
        request.initialTimeIndexOverride = c.override;
        auto run = decode(JointMode::frameTable, everyFrame, request, configWith(),
                          [&](TdtDecoderState& s) { s.timeJump = c.timeJump; });
        ASSERT_FALSE(run.hypothesis.timestamps.empty());
        EXPECT_EQ(run.hypothesis.timestamps.front(), c.expected) << "time jump " << c.timeJump.value_or(-1)
                                                                 << " adjustment " << c.adjustment;
    }
}

// With an offset of 90, frame 5 is global frame 95, before the bound of 100, and frame 12 is 102.
// The dropped token adds nothing to the score but still updates the hidden state, so the later
// token is predicted with it as context.
TEST_F(TdtDecoderTest, TokensBeforeTheEmitBoundAreFedButNotRecorded) {
    auto request = window(20, false, 90);
    request.emitTokensAfterGlobalFrame = 100;
    auto run = decode(JointMode::replay, {{5, 11, 1, 0.5f}, {12, 12, 1, 0.7f}}, request);
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<std::int64_t>{102}));
    EXPECT_FLOAT_EQ(run.hypothesis.score, 0.7f);
    EXPECT_EQ(run.state.hiddenState.value(0), 2.0);  // both were fed
}

// The window has 30 encoder frames but only 20 of audio. The token found at frame 20 is dated to
// the last audio frame, 19, plus the offset of 50. After a last window no time jump remains, since
// no window follows.
TEST_F(TdtDecoderTest, FinalFlushExaminesFramesPastTheAudioOnTheLastWindow) {
    auto request = window(30, true, 50);
    request.actualAudioFrames = 20;
    auto run = decode(JointMode::replay, {{20, 9, 1}}, request);
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<std::int64_t>{19 + 50}));
    EXPECT_FALSE(run.state.timeJump.has_value());

    // Without the last-window flag nothing past the audio is looked at.
    request.isLastChunk = false;
    EXPECT_TRUE(decode(JointMode::replay, {{20, 9, 1}}, request).hypothesis.ySequence.empty());
}

// Frame 18 plus duration 4 is 22, beyond the 20 frames. The token is left out and lastToken stays
// unset, while the time jump keeps the excess, 22 - 20 = 2.
TEST_F(TdtDecoderTest, TokenWhoseDurationLeavesTheWindowIsNotEmitted) {
    auto run = decode(JointMode::frameTable, {{18, 5, 4}}, window(20));
    EXPECT_TRUE(run.hypothesis.ySequence.empty());
    EXPECT_EQ(run.state.timeJump, 2);
    EXPECT_FALSE(run.state.lastToken.has_value());
}

// Neither window has anything to decode: the first is one frame long, and the second would start
// at frame 40 of 30. Both give an empty hypothesis, and the values set beforehand come back
// unchanged.
TEST_F(TdtDecoderTest, ShortOrExhaustedWindowsLeaveTheStateAlone) {
    auto request = window(20);
    request.encoderSequenceLength = 1;
    auto run = decode(JointMode::frameTable, {{0, 5}}, request, configWith(), [](TdtDecoderState& s) { s.timeJump = 3; });
    EXPECT_TRUE(run.hypothesis.ySequence.empty());
    EXPECT_FALSE(run.hypothesis.lastToken.has_value());
    EXPECT_EQ(run.state.timeJump, 3);

    run = decode(JointMode::frameTable, {{0, 5}}, window(30), configWith(), [](TdtDecoderState& s) {
        s.timeJump = 40;
        s.lastToken = 4;
    });
    EXPECT_TRUE(run.hypothesis.ySequence.empty());
    EXPECT_EQ(run.state.timeJump, 40);
    EXPECT_EQ(run.state.lastToken, 4);
}

// The script's third number is an index into the duration bins, and 7 is outside them. The error
// ends the decode instead of being clamped to a valid bin.
TEST_F(TdtDecoderTest, DurationIndexOutsideTheBinsFailsTheWindow) {
    try {
        decode(JointMode::frameTable, {{1, 5, 7}}, window(20));
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
}

// Label and score are changed in place. The hint wins over the logits: with English, id 1 replaces
// the Cyrillic id 2 although its logit is 1 against 3, and with Russian the reverse happens.
TEST(TdtDecoderFilters, ScriptFilterKeepsTheHintsScript) {
    const std::unordered_map<int, std::string> vocabulary = {{1, "\xE2\x96\x81hello"}, {2, "\xE2\x96\x81\xD0\xBF\xD1\x80\xD0\xB8"}};
    std::int64_t label = 2;
    float score = 0.9f;
    TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<int>{2, 1}, std::vector<float>{3, 1}, Language::english,
                                      &vocabulary, 8192);
    EXPECT_EQ(label, 1);
    label = 1;
    TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<int>{1, 2}, std::vector<float>{3, 1}, Language::russian,
                                      &vocabulary, 8192);
    EXPECT_EQ(label, 2);
    // No hint, no change.
    label = 2;
    TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<int>{2, 1}, std::vector<float>{3, 1}, std::nullopt,
                                      &vocabulary, 8192);
    EXPECT_EQ(label, 2);
}

TEST(TdtDecoderFilters, BlocklistTakesTheBestAllowedCandidateWithItsSoftmax) {
    // The literal for id 10 is split because "e" is a hex digit and would otherwise be read as
    // part of the \x81 escape.
    const std::unordered_map<int, std::string> vocabulary = {{506, "\xE2\x96\x81the"}, {10, "\xE2\x96\x81" "el"}, {11, "la"}};
    std::int64_t label = 506;
    float score = 0.9f;
    // Id 11 comes before id 10 in the list but has the lower logit, so the choice goes by logit
    // and not by position.
    TdtDecoderV3::applyEnglishBlocklist(label, score, std::vector<int>{506, 11, 10}, std::vector<float>{5, 1, 2},
                                        &vocabulary, 8192);
    EXPECT_EQ(label, 10);
    // The softmax runs over all three candidates, the blocked one included, which gives about
    // 0.047. Subtracting the largest logit, 5, turns its own term into 1.
    const double expected = std::exp(2.0 - 5.0) / (1 + std::exp(1.0 - 5.0) + std::exp(2.0 - 5.0));
    EXPECT_NEAR(score, expected, 1e-6);
}

TEST(TdtDecoderFilters, AdapterForcesBlank1024) {
    ASRConfig config;
    EXPECT_EQ(config.tdtConfig.blankId, 8192);
    const TdtDecoderV2 adapter(config);
    EXPECT_EQ(adapter.config.tdtConfig.blankId, 1024);
    TdtConfig expected = config.tdtConfig;
    expected.blankId = 1024;
    // Comparing whole configurations shows that the blank id is the one thing the adapter changes.
    EXPECT_EQ(adapter.config, config.with(expected, config.encoderHiddenSize));
}

}  // namespace
