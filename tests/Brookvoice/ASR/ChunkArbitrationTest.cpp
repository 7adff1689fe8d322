/*
 * Checks how long audio, cut into overlapping chunks, is decoded in three ways named A, B and C,
 * and how one of them is chosen. Token counts, summed confidences and an agreement count go into
 * the probe statistics, whose rule picks a letter. A chunk's start decision becomes a window and
 * then sample and frame bounds; where B or C would repeat A's window, A's tokens are reused. The
 * last test runs the whole path over a scripted model and compares the text.
 */
#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ChunkProcessor.h"
#include "TinyAsrBundle.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using Stats = ChunkProcessor::ProbeStatistics;

namespace {

// Takes mean confidences but stores sums, because the statistics divide by the count again: 4
// tokens at 0.5 are stored as 2.0 and logged as conf=0.5.
Stats stats(std::int64_t nA, float confA, std::int64_t nB, float confB, std::int64_t nC, float confC,
            std::int64_t agreeing) {
    return {nA, nB, nC, confA * static_cast<float>(nA), confB * static_cast<float>(nB), confC * static_cast<float>(nC),
            agreeing};
}

// A stays the choice unless B or C passes its own checks. C wins with 120 tokens to A's 100, 80
// agreeing and confidences 0.02 apart, but loses at 0.04 apart, with 114 tokens, or with 74
// agreeing. B wins with 75 tokens to 100 and a confidence 0.05 higher, but not at 0.0005 higher or
// with 55 tokens. With no A tokens there is nothing to compare against, and the answer is A.
TEST(ChunkArbitrationTest, ProbeRule) {
    struct Case {
        std::string name;
        Stats probe;
        char choice;
    };
    const std::vector<Case> cases = {
        {"more tokens, agreeing, similar confidence", stats(100, 0.90f, 100, 0.9f, 120, 0.92f, 80), 'C'},
        {"C confidence too far off, B like A", stats(100, 0.90f, 100, 0.9f, 120, 0.94f, 80), 'A'},
        {"14 per cent more is not enough", stats(100, 0.90f, 100, 0.9f, 114, 0.90f, 100), 'A'},
        {"too little agreement", stats(100, 0.90f, 100, 0.9f, 120, 0.90f, 74), 'A'},
        {"B fewer and surer", stats(100, 0.80f, 75, 0.85f, 100, 0.8f, 100), 'B'},
        {"B not sure enough", stats(100, 0.80f, 75, 0.8005f, 100, 0.8f, 100), 'A'},
        {"B far too few", stats(100, 0.80f, 55, 0.99f, 100, 0.8f, 100), 'A'},
        {"no A tokens", stats(0, 0, 3, 0.9f, 5, 0.9f, 0), 'A'},
    };
    for (const auto& c : cases) EXPECT_EQ(c.probe.choose(), c.choice) << c.name;
    // Zero counts print fixed values instead of the outcome of 0/0: -inf for the means, 1.0 for
    // the ratios and the agreement.
    EXPECT_EQ(Stats{}.logLine('A'),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    // 2 B tokens over 4 A tokens give B/A=0.5, and 3 agreeing out of 4 give C-agree=0.75.
    EXPECT_EQ(stats(4, 0.5f, 2, 0.25f, 4, 0.5f, 3).logLine('C'),
              "[dual-decode probe] A=(n=4, conf=0.5) B=(n=2, conf=0.25) C=(n=4, conf=0.5) B/A=0.5 C/A=1.0 "
              "C-agree=0.75 -> C");
}

// Which window each strategy decodes for a chunk, and how: the prefix of a
// flagged B start, the frame offset and emission bound that go with it, and
// the last-window flag. 960000 samples of audio unless a case says otherwise.
TEST(ChunkArbitrationTest, WindowsOfTheStrategies) {
    using Decision = ChunkProcessor::ChunkStartDecision;
    using Decode = ChunkProcessor::WindowDecode;
    // 187 frames of 1280 samples. A prefix takes its room from inside this length, so the window
    // then ends 8960 samples sooner after the chunk's start.
    constexpr std::int64_t W = 239360;
    struct Case {
        std::string name;
        char strategy;
        Decision a;
        std::optional<Decision> own;  // absent: the strategy's list is shorter
        std::optional<Decode> decode;  // absent: A's tokens are taken
        std::int64_t total = 960000;
    };
    // The prefix is seven frames, 8960 samples: 100000 - 8960 = 91040, which lies in frame 71,
    // while the emission bound is the chunk's own frame, 100000 / 1280 = 78 rounded down. A start
    // of 5000 has less room, so the window begins at 0 and the bound is 3. Without a prefix the
    // last two values stay unset. The last-window flag needs the window to reach 960000: 720640 +
    // 239360 does, 720639 falls one sample short.
    const std::vector<Case> cases = {
        {"B with its prefix at 100000", 'B', {100000, false}, Decision{100000, true},
         Decode{91040, 91040 + W, false, 71, 78, 0}},
        {"B with its prefix at 5000", 'B', {5000, false}, Decision{5000, true}, Decode{0, W, false, 0, 3, 0}},
        {"B flagged at 0 where A starts too", 'B', {0, false}, Decision{0, true}, std::nullopt},
        {"B flagged at 0, A elsewhere", 'B', {1280, false}, Decision{0, true}, Decode{0, W, false, 0, {}, {}}},
        {"B unflagged at A's start", 'B', {100000, false}, Decision{100000, false}, std::nullopt},
        {"B unflagged elsewhere", 'B', {100000, false}, Decision{120000, false}, Decode{120000, 120000 + W, false, 93, {}, {}}},
        {"B list too short", 'B', {100000, false}, std::nullopt, std::nullopt},
        {"C at A's start", 'C', {100000, false}, Decision{100000, false}, std::nullopt},
        {"C elsewhere", 'C', {100000, false}, Decision{96000, false}, Decode{96000, 96000 + W, false, 75, {}, {}}},
        {"C flags mean nothing", 'C', {100000, false}, Decision{96000, true}, Decode{96000, 96000 + W, false, 75, {}, {}}},
        {"C list too short", 'C', {100000, false}, std::nullopt, std::nullopt},
        {"window ending exactly at the end", 'A', {720640, false}, std::nullopt, Decode{720640, 960000, true, 563, {}, {}}},
        {"window one sample short of the end", 'A', {720639, false}, std::nullopt, Decode{720639, 959999, false, 562, {}, {}}},
        {"window cut at the end", 'A', {800000, false}, std::nullopt, Decode{800000, 960000, true, 625, {}, {}}},
        {"prefixed window ending before the end", 'B', {730000, false}, Decision{725000, true},
         Decode{716040, 716040 + W, false, 559, 566, 0}},
        {"prefixed window reaching the end", 'B', {730000, false}, Decision{729600, true},
         Decode{720640, 960000, true, 563, 570, 0}},
        {"A's own window", 'A', {100000, true}, std::nullopt, Decode{100000, 100000 + W, false, 78, {}, {}}},
    };
    for (const auto& c : cases) {
        // The source can be empty because the bounds are worked out from the length passed beside
        // it.
        const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), c.total);
        std::optional<ChunkProcessor::ChunkWindow> window;
        if (c.strategy == 'A') {
            window = ChunkProcessor::windowFor('A', c.a);
        } else {
            std::vector<Decision> own;
            // The probe asks for index 1, so entry 0 is a filler; an empty list stands for one
            // that ends before this chunk.
            if (c.own) own = {Decision{0, false}, *c.own};
            window = ChunkProcessor::probeWindow(c.strategy, 1, {Decision{0, false}, c.a}, own);
            // After the probe the chosen list's chunks are decoded the same way.
            if (c.own && window) {
                EXPECT_EQ(ChunkProcessor::windowFor(c.strategy, *c.own), *window) << c.name;
            }
        }
        ASSERT_EQ(window.has_value(), c.decode.has_value()) << c.name;
        if (window) {
            EXPECT_EQ(processor.windowDecode(*window, W), c.decode) << c.name;
        }
    }
    // A chunk that starts at the end of the audio decodes nothing.
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 960000);
    EXPECT_FALSE(processor.windowDecode({960000, 0}, W));
    // A prefix does not change that, although 960000 - 8960 lies inside the audio.
    EXPECT_FALSE(processor.windowDecode({960000, 8960}, W));
}

// An A token agrees with a C token of the same id and chunk at most half the
// overlap's frames away: 12 frames for 2 s, 6 for 1 s.
TEST(ChunkArbitrationTest, AgreementWithinHalfTheOverlap) {
    using Stats = ChunkProcessor::ProbeStatistics;
    // 2 s are 32000 samples at 16 kHz, or 25 frames of 1280; half of that, rounded down, is 12. 1
    // s is 12.5 frames and gives 6.
    EXPECT_EQ(Stats::frameTolerance(2.0), 12);
    EXPECT_EQ(Stats::frameTolerance(1.0), 6);
    struct Case {
        double overlap;
        std::int64_t distance;
        bool agrees;
    };
    const std::vector<Case> cases = {{2.0, 0, true},  {2.0, 12, true}, {2.0, -12, true}, {2.0, 13, false},
                                     {2.0, -13, false}, {1.0, 6, true},  {1.0, 7, false}};
    // Both lists hold one token with the same id in the same chunk, so the distance alone decides.
    // The limit itself still agrees, in both directions.
    for (const auto& c : cases) {
        const std::vector<std::vector<ChunkToken>> a = {{{7, 100, 0.9f, 1}}};
        const std::vector<std::vector<ChunkToken>> other = {{{7, 100 + c.distance, 0.9f, 1}}};
        EXPECT_EQ(Stats::agreeingTokens(a, other, Stats::frameTolerance(c.overlap)), c.agrees ? 1 : 0)
            << c.overlap << " s, " << c.distance << " frames";
    }
    // Same id only, same chunk only, each A token once.
    const std::vector<std::vector<ChunkToken>> a = {{{7, 100, 0.9f, 1}, {8, 110, 0.9f, 1}}, {{9, 300, 0.9f, 1}}};
    // Only token 7 counts, and once, though 101 and 102 are both near enough to 100. Token 8 turns
    // up in the other chunk; token 9 is either in the other chunk or 190 frames away.
    const std::vector<std::vector<ChunkToken>> c = {{{7, 101, 0.9f, 1}, {7, 102, 0.9f, 1}, {9, 300, 0.9f, 1}},
                                                    {{8, 300, 0.9f, 1}, {9, 110, 0.9f, 1}}};
    EXPECT_EQ(Stats::agreeingTokens(a, c, 12), 1);
}

// Scripted words are spread evenly over the whole audio, so a word lost or taken twice where
// chunks meet would change the text.
TEST(ChunkArbitrationTest, ArbitratedTranscriptionDecodesEveryChunkOnce) {
    testsupport::TempDir dir;
    asrtest::BundleSpec spec;
    spec.version = AsrModelVersion::v3;
    std::string expected;
    // Frames 3, 11 and so on up to 491 give 62 tokens. The bytes before "w" are the word-start
    // marker U+2581, which becomes a space in the result except before the first word.
    for (std::int64_t f = 3, i = 0; f < 497; f += 8, ++i) {
        spec.script.push_back({f, 100 + i, 2, 0.9f});
        spec.vocabulary[100 + i] = "\xE2\x96\x81w" + std::to_string(i);
        expected += (expected.empty() ? "" : " ") + ("w" + std::to_string(i));
    }
    const ASRConfig config(16000, TdtConfig(), 1024, 2, true, 480000, false, true);
    auto manager = AsrManager::create(config, asrtest::makeBundle(dir.path(), spec));
    // 640000 samples, 40 s at 16 kHz: more than one window of 239360 samples can hold, so there
    // are seams to get right.
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(asrtest::clockAudio(500 * 1280)), 500 * 1280);
    std::vector<double> progress;
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), [&](double v) { progress.push_back(v); });
    EXPECT_EQ(result.text, expected);
    EXPECT_DOUBLE_EQ(result.duration, 40.0);
    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0}));
}

}  // namespace
