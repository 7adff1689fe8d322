// The transcript clean-up: echo filters, silent lines, voice labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SessionFixture.h"
#include "scribwell/core/Transcription/EchoFilter.h"
#include "scribwell/core/Transcription/FarEndVoices.h"
#include "scribwell/core/Transcription/MultichannelSpeakerLabels.h"
#include "scribwell/core/Transcription/SilentLineFilter.h"
#include "scribwell/core/Transcription/SpeakerAttribution.h"

using namespace scribwell;
using pipelinetest::line;
using Seg = Transcript::Segment;

namespace {
std::vector<std::string> texts(const std::vector<Seg>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}
}  // namespace

TEST(EchoFilter, DropsMicLinesThatRepeatOverlappingFarSpeech) {
    const std::vector<Seg> input = {
        {"them", 0, 5000, "we should ship the release on friday after the review meeting"},
        // 7 of 10 words in order among the far words: an echo
        {"me", 1000, 5000, "we ship the release on friday after lunch today maybe"},
        // 6 of 10: stays
        {"me", 1000, 5000, "we ship the release on friday lunch today maybe perhaps"},
        {"me", 1000, 2000, "Friday!"},   // one word, matched
        {"me", 1000, 2000, "no"},        // one word, not matched
        {"speaker", 1000, 2000, "we should ship the release"},  // neither side
        {"me", 1000, 2000, ""},
    };
    EXPECT_EQ(texts(EchoFilter::dropEchoes(input)),
              (std::vector<std::string>{"we should ship the release on friday after the review meeting",
                                        "we ship the release on friday lunch today maybe perhaps", "no",
                                        "we should ship the release", ""}));

    // No far side: unchanged, both filters.
    std::vector<Seg> mine = {{"me", 0, 100, "hello"}, {"me", 200, 300, "hello"}};
    EXPECT_EQ(EchoFilter::dropEchoes(mine), mine);
    EXPECT_EQ(EchoFilter::dropResidualEchoes(mine), mine);
}

TEST(EchoFilter, OverlapIsWidenedByFourHundredMilliseconds) {
    for (auto [farEnd, dropped] : {std::pair{1601, true}, std::pair{1600, false}}) {
        std::vector<Seg> input = {{"them", 0, farEnd, "yes"}, {"me", 2000, 2500, "Yes."}};
        EXPECT_EQ(EchoFilter::dropEchoes(input).size(), dropped ? 1u : 2u) << farEnd;
    }
    EXPECT_EQ(EchoFilter::words("Hello, World! e-mail don't"), (std::vector<std::string>{"hello", "world", "email", "don't"}));
}

TEST(EchoFilter, ASecondMicVoiceThatIsMostlyEchoLosesItsShortLinesToo) {
    auto build = [](int echoes) {
        std::vector<Seg> input;
        for (int i = 0; i < 25; ++i) {
            const int64_t t = i * 10000;
            input.push_back({"them", t, t + 3000, "alpha beta gamma delta number " + std::to_string(i)});
            input.push_back({"me 2", t + 100, t + 3000,
                             i < echoes ? "alpha beta gamma delta number " + std::to_string(i) : "quite different words here"});
        }
        input.push_back({"them", 300000, 302000, "fine"});
        input.push_back({"me 2", 300100, 301000, "uh huh"});
        input.push_back({"me", 300100, 301000, "ok"});
        return input;
    };
    auto kept = EchoFilter::dropEchoes(build(21));  // 84 %: an echo voice
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const Seg& s) { return s.text == "uh huh"; }), 0);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const Seg& s) { return s.text == "ok"; }), 1);
    kept = EchoFilter::dropEchoes(build(19));  // 76 %: not
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const Seg& s) { return s.text == "uh huh"; }), 1);
}

TEST(EchoFilter, ResidualFilterDropsOnlyLinesCoveredByMatchingFiveWordRuns) {
    const std::vector<Seg> input = {
        {"them", 0, 2000, "one two three four five six"},
        {"them", 2100, 4000, "seven eight nine"},
        // Covered by windows that run across the neighbouring mic lines.
        {"me", 0, 2000, "one two three four"},
        {"me", 2000, 2100, "five six"},
        // All words but one covered.
        {"me", 2100, 4000, "seven eight nine ten"},
        {"me", 9000, 9500, ""},
    };
    EXPECT_EQ(texts(EchoFilter::dropResidualEchoes(input)),
              (std::vector<std::string>{"one two three four five six", "seven eight nine", "seven eight nine ten", ""}));

    // Five tokens over two far lines more than 400 ms apart form no window.
    const std::vector<Seg> apart = {{"them", 0, 1000, "one two three"}, {"them", 1401, 2000, "four five"},
                                    {"me", 0, 2000, "one two three four five"}};
    EXPECT_EQ(EchoFilter::dropResidualEchoes(apart).size(), 3u);
}

TEST(SilentLineFilter, StockPhrasesAndLinesOverSilenceGo) {
    for (auto [text, stock] : {std::pair{"Продолжение следует...", true}, {"Субтитры сделал DimaTorzok", true},
                               {"Thank you for watching!", true}, {"thanks for watching the demo", true},
                               {"we are watching, thanks", false}, {"5", false}})
        EXPECT_EQ(SilentLineFilter::isStockPhrase(text), stock) << text;

    std::vector<float> levels(200, -60);
    EXPECT_EQ(SilentLineFilter::keep({line(10.0, 12.0, "hello")}, levels).dropped, 1);
    levels[124] = -49;  // the last block of the widened span
    EXPECT_EQ(SilentLineFilter::keep({line(10.0, 12.0, "hello")}, levels).dropped, 0);
    levels[124] = -60;
    levels[0] = -10;  // start 0.2 s widens below zero: blocks from 0
    EXPECT_EQ(SilentLineFilter::keep({line(0.2, 0.3, "hi")}, levels).dropped, 0);
    // Beyond the measured audio, or with times that are not numbers: kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto kept = SilentLineFilter::keep({line(50, 51, "late"), line(nan, 1, "odd"), line(1, INFINITY, "odd")}, levels);
    EXPECT_EQ(kept.kept.size(), 3u);
}

TEST(SilentLineFilter, LevelsComeInHundredMillisecondBlocksAtAnyRate) {
    testsupport::TempDir dir;
    auto file = pipelinetest::writeBurst(dir / "t.wav", 1.0, 0.5, 1.0, 8000);
    auto levels = SilentLineFilter::levels(file);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->size(), 10u);
    EXPECT_EQ((*levels)[0], -120);
    EXPECT_GT((*levels)[7], -20);
    EXPECT_FALSE(SilentLineFilter::levels(dir / "missing.wav"));

    // Stereo with quiet speech on the right only: its level is the right
    // channel's own (-45 dBFS), not the two sides' average (-51, below the
    // voice level).
    auto oneSide = pipelinetest::writeTone(dir / "right.wav", 1.0, {0.0f, float(std::sqrt(2.0) * std::pow(10.0, -45.0 / 20))});
    levels = SilentLineFilter::levels(oneSide);
    ASSERT_TRUE(levels);
    for (float level : *levels) EXPECT_NEAR(level, -45, 0.5);
}

TEST(FarEndVoices, LinesTakeTheVoiceTheyOverlapMostOrTheNearestWithinTwoSeconds) {
    const std::vector<FarEndVoices::Turn> turns = {{0, 10, "S1"}, {10, 20, "S2"}};
    EXPECT_EQ(FarEndVoices::labels({line(0, 5, "a"), line(9, 12, "b"), line(21.5, 23, "c"), line(22.5, 24, "d")}, turns,
                                   "them"),
              (std::vector<std::string>{"them A", "them B", "them B", "them"}));
    // One voice only: no suffix.
    EXPECT_EQ(FarEndVoices::labels({line(0, 5, "a"), line(1, 2, "b")}, turns, "them"),
              (std::vector<std::string>{"them", "them"}));
    EXPECT_EQ(FarEndVoices::voiceName(25), "Z");
    EXPECT_EQ(FarEndVoices::voiceName(26), "AA");
    EXPECT_EQ(FarEndVoices::voiceName(701), "ZZ");
    EXPECT_EQ(FarEndVoices::voiceName(702), "703");
}

TEST(MultichannelSpeakerLabels, MapsChannelsAndCollapsesSingleVoices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto mapped = MultichannelSpeakerLabels::map({line(1.2345, 2, "a", "2"), line(0, 1, "b", "2A"), line(0, 1, "c", "1"),
                                                  line(0, 1, "d", "3"), line(0, 1, "e"), line(nan, 1, "f", "1"),
                                                  line(0, 1e300, "g", "1")});
    ASSERT_EQ(mapped.size(), 6u);  // the line without a finite time is left out
    EXPECT_EQ(mapped[0], (Seg{"them", 1234, 2000, "a"}));
    EXPECT_EQ(mapped[1].speaker, "them A");
    EXPECT_EQ(mapped[2].speaker, "me");
    EXPECT_EQ(mapped[3].speaker, "3");
    EXPECT_EQ(mapped[4].speaker, "speaker");
    EXPECT_EQ(mapped[5].end_ms, std::numeric_limits<int64_t>::max());  // clamped, not converted out of range

    auto collapsed = MultichannelSpeakerLabels::collapseSingleSides(
        {{"me B", 0, 1, "x"}, {"them A", 0, 1, "y"}, {"them B", 0, 1, "z"}, {"speaker", 0, 1, "w"}});
    EXPECT_EQ(collapsed[0].speaker, "me");
    EXPECT_EQ(collapsed[1].speaker, "them A");
    EXPECT_EQ(collapsed[2].speaker, "them B");
    EXPECT_EQ(collapsed[3].speaker, "speaker");
}

TEST(SpeakerAttribution, LoudnessDecidesTheSideAndEachEngineSpeakerFollowsItsMajority) {
    testsupport::TempDir dir;
    // The microphone speaks 0-2 s, the far end 2-6 s.
    auto mic = pipelinetest::writeBurst(dir / "mic.wav", 6, 0, 2);
    auto system = pipelinetest::writeBurst(dir / "system.wav", 6, 2, 6);
    auto labels = SpeakerAttribution::resolve(
        {line(0.1, 1.9, "hi", "spk0"), line(2.1, 3.0, "a", "spk1"), line(3.1, 4.0, "b", "spk2"),
         line(4.1, 5.0, "c", "spk3"), line(5.0, 4.0, "backwards", "spk9")},
        mic, 0, system, 0);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (std::vector<std::string>{"me", "them A", "them B", "them C", "them D"}));

    // A tie of measured sides goes to "them".
    labels = SpeakerAttribution::resolve({line(0.1, 1.9, "a", "x"), line(2.1, 3.9, "b", "x")}, mic, 0, system, 0);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (std::vector<std::string>{"them", "them"}));

    // One stereo file as both tracks: channel 0 against channel 1.
    auto stereo = pipelinetest::writeTone(dir / "stereo.wav", 2, {0.0f, 0.5f});
    labels = SpeakerAttribution::resolve({line(0.2, 1.5, "a", "x")}, stereo, 0, stereo, 0);
    EXPECT_FALSE(labels);  // channel 0 is silent: it cannot be measured

    // A quiet far end on one side of a stereo track keeps its own level
    // (rms 0.007, above the floor), not the two sides' average (0.0035).
    auto oneSide = SpeakerAttribution::Envelope::make(pipelinetest::writeTone(dir / "right.wav", 1, {0.0f, 0.01f}), std::nullopt);
    ASSERT_TRUE(oneSide);
    EXPECT_NEAR(oneSide->levels[5], 0.01 / std::sqrt(2.0), 0.0005);
    EXPECT_GT(oneSide->level(0.2, 0.8), 0);

    EXPECT_FALSE(SpeakerAttribution::resolve({}, mic, 0, system, 0));
    EXPECT_FALSE(SpeakerAttribution::resolve({line(0, 1, "a")}, dir / "none.wav", 0, system, 0));
}
