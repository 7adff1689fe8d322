// Speech segments from per-chunk probabilities (hysteresis, minimum lengths,
// padding, splitting over-long speech at the best pause) and streaming
// speech events, as tables of probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brookvoice/VAD/VadManager.h"
#include "TinyVadModel.h"
#include "platform/ml/MLModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;

// Makes detector results directly from numbers, so the segmentation can be tested without running
// a model. The flag uses the default threshold of 0.85; the processing time and state are
// placeholders.
std::vector<VadResult> results(const std::vector<float>& probabilities) {
    std::vector<VadResult> out;
    for (float p : probabilities) out.push_back(VadResult{p, p >= 0.85f, 0, VadState::initial()});
    return out;
}

// `count` copies of a probability, appended to `list`.
std::vector<float>& run(std::vector<float>& list, int count, float p) {
    list.insert(list.end(), count, p);
    return list;
}

// A half-open range in samples: end is the first sample after the speech, so end minus start is
// the length.
struct Range {
    std::int64_t start, end;
    bool operator==(const Range&) const = default;
};

// GoogleTest uses this to print a range when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Range& r) { return out << "[" << r.start << ", " << r.end << ")"; }

// One detector serves all tests of the suite. That is possible because the stream state is passed
// in and returned by each call, so the tests do not influence one another through it.
class VadSegmentation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        vad_ = new VadManager(VadConfig::defaultConfig(),
                              platform::ml::MLModel::load(vadtest::writeVadModel(
                                  dir_->path() / "Echo.mlmodelc", vadtest::Probability::firstSample)));
    }
    static void TearDownTestSuite() {
        // The detector goes first, since its model was loaded from a folder inside this directory.
        delete vad_;
        delete dir_;
    }

    // Converts the segments' seconds back to sample numbers at 16 kHz, so the tables can be
    // written in multiples of the 4096-sample chunk.
    static std::vector<Range> ranges(const std::vector<float>& probabilities, std::int64_t length,
                                     const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) {
        std::vector<Range> out;
        for (const auto& s : vad_->segmentSpeech(results(probabilities), length, config))
            out.push_back({s.startSample(16000), s.endSample(16000)});
        return out;
    }

    static testsupport::TempDir* dir_;
    static VadManager* vad_;
};
testsupport::TempDir* VadSegmentation::dir_ = nullptr;
VadManager* VadSegmentation::vad_ = nullptr;

// Each probability stands for 4096 samples. With the defaults, speech starts at 0.85 and its end
// needs values below 0.7 for at least 0.75 s; speech shorter than 0.15 s, or 2400 samples, is
// dropped.
TEST_F(VadSegmentation, OfflineRangesAsTables) {
    struct Case {
        const char* what;
        std::vector<float> probabilities;
        std::int64_t length;
        std::vector<Range> expected;
    };
    std::vector<float> speechThenSilence, lastChunkOnly, split, noPause;
    run(run(speechThenSilence, 10, 0.9f), 30, 0.1f);
    run(run(lastChunkOnly, 9, 0.1f), 1, 0.9f);
    // Speech, a 3-chunk pause (quiet enough to split at), speech past the limit.
    run(run(run(split, 30, 0.9f), 3, 0.2f), 27, 0.9f);
    // Sixty loud chunks last 15.36 s. The first part ends at 53 * 4096 = 217088, which with
    // padding is 13.668 s and stays within the 14 s limit; the next part starts one chunk later,
    // at 221184.
    run(noPause, 60, 0.9f);
    // For speech then silence, ten loud chunks end at 40960 and padding moves that to 42560; the
    // start stays at 0 because padding cannot go below it. In the row with exactly the minimum,
    // the signal ends at 36864 + 2400 = 39264, which also stops the padding at the end.
    const std::vector<Case> cases = {
        // [0, 40960) before padding, then 0.1 s of padding within the signal.
        {"speech then silence", speechThenSilence, 163840, {{0, 42560}}},
        {"single chunk at the end", lastChunkOnly, 36864 + 4096, {{36864 - 1600, 40960}}},
        {"trailing speech of exactly the minimum", lastChunkOnly, 36864 + 2400, {{35264, 39264}}},
        {"trailing speech one sample short", lastChunkOnly, 36864 + 2399, {}},
        // Split at the pause's start; speech resumes where the pause ended.
        {"split at the pause", split, 245760, {{0, 122880 + 1600}, {135168 - 1600, 245760}}},
        // No pause at all: a hard cut where the limit was passed.
        {"hard cut", noPause, 245760, {{0, 217088 + 1600}, {221184 - 1600, 245760}}},
        {"silence only", std::vector<float>(20, 0.1f), 81920, {}},
        {"between the thresholds", std::vector<float>(20, 0.8f), 81920, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ranges(c.probabilities, c.length), c.expected) << c.what;

    // The first example in seconds.
    const auto seconds = vad_->segmentSpeech(results(speechThenSilence), 163840);
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_DOUBLE_EQ(seconds[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(seconds[0].endTime, 2.66);
    // With no results or a signal of length 0 there is nothing to segment, and the answer is an
    // empty list and not an error.
    EXPECT_TRUE(vad_->segmentSpeech(std::vector<VadResult>{}, 163840).empty());
    EXPECT_TRUE(vad_->segmentSpeech(results(speechThenSilence), 0).empty());
}

TEST_F(VadSegmentation, SplitPointChoice) {
    // Two pauses too loud to count as quiet (0.5 and 0.6 > 0.3): the longer,
    // earlier one, or the most recent one.
    std::vector<float> p;
    // The pauses cover chunks 10 to 11 and chunk 25. The longer one gives an end at 10 * 4096 =
    // 40960 and a new start at 12 * 4096 = 49152; the recent one gives 25 * 4096 = 102400 and 26 *
    // 4096 = 106496.
    run(run(run(run(run(p, 10, 0.9f), 2, 0.5f), 13, 0.9f), 1, 0.6f), 34, 0.9f);
    const std::int64_t length = 60 * 4096;
    const auto longest = ranges(p, length);
    // Only the first split is examined, so the number of segments is merely checked to be large
    // enough for the indexing below.
    ASSERT_GE(longest.size(), 2u);
    EXPECT_EQ(longest[0], (Range{0, 40960 + 1600}));
    EXPECT_EQ(longest[1].start, 49152 - 1600);
    // The final false switches the choice from the longest pause to the most recent one; the
    // arguments before it are written out because it comes last.
    const VadSegmentationConfig recent(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false);
    const auto latest = ranges(p, length, recent);
    ASSERT_GE(latest.size(), 2u);
    EXPECT_EQ(latest[0], (Range{0, 102400 + 1600}));
    EXPECT_EQ(latest[1].start, 106496 - 1600);
    // A quiet pause wins over a longer loud one.
    p[25] = 0.25f;
    EXPECT_EQ(ranges(p, length)[0], (Range{0, 102400 + 1600}));
    // Without a limit nothing is split.
    const VadSegmentationConfig unlimited(0.15, 0.75, std::numeric_limits<double>::infinity());
    EXPECT_EQ(ranges(p, length, unlimited), (std::vector<Range>{{0, length}}));
}

// Two full pads need 4800 samples, but the gap has 4096, so each side takes half of it: 8192 +
// 2048 and 12288 - 2048 both give 10240. The segments touch without overlapping, while the free
// end still gets its full pad, 20480 + 2400 = 22880.
TEST_F(VadSegmentation, NeighboursCloserThanTwoPadsMeetHalfWay) {
    // Pads of 2400 samples; ranges [0, 8192) and [12288, 20480) are 4096 apart.
    const VadSegmentationConfig config(0.0, 0.0, 14.0, 0.15);
    std::vector<float> p;
    run(run(run(run(p, 2, 0.9f), 1, 0.1f), 2, 0.9f), 3, 0.1f);
    EXPECT_EQ(ranges(p, 8 * 4096, config), (std::vector<Range>{{0, 10240}, {10240, 22880}}));
}

TEST_F(VadSegmentation, ConfiguredSilenceThresholdMovesTheSpeechThreshold) {
    // Silence threshold 0.5: speech starts above 0.65, not only at 0.85.
    const VadSegmentationConfig config(0.15, 0.75, 14.0, 0.1, 0.3f, 0.5f);
    std::vector<float> p;
    run(run(p, 5, 0.7f), 10, 0.1f);
    EXPECT_EQ(ranges(p, 15 * 4096, config), (std::vector<Range>{{0, 5 * 4096 + 1600}}));
    EXPECT_TRUE(ranges(p, 15 * 4096).empty());

    // A configured silence threshold is used whatever the speech threshold is. Otherwise it is the
    // speech threshold minus 0.15, so 0.85 gives 0.7, while 0.1 would go negative and is held at
    // 0.01.
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.5f);
    EXPECT_FLOAT_EQ(VadSegmentationConfig().effectiveNegativeThreshold(0.85f), 0.7f);
    EXPECT_FLOAT_EQ(VadSegmentationConfig().effectiveNegativeThreshold(0.1f), 0.01f);
}

// Each line spoils one argument and keeps the earlier ones valid, so the exception can be traced
// to that argument.
TEST_F(VadSegmentation, ConfigurationOutsideItsLimitsIsRefused) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    EXPECT_THROW(VadSegmentationConfig(-0.1), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, -1), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 0), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 14, -0.1), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 14, 0.1, 1.5f), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 14, 0.1, 0.3f, 1.2f), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, -0.1f), std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, -1), std::invalid_argument);
    // The braces matter: with parentheses this statement would declare a variable named nan and
    // construct a default configuration. A NaN also passes a plain "less than 0" check, because
    // comparisons with it are false.
    EXPECT_THROW(VadSegmentationConfig{nan}, std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, inf), std::invalid_argument);
    // The limits themselves are allowed: zero for the durations and thresholds, and infinity for
    // the longest speech, although infinity was refused as a minimum silence.
    EXPECT_NO_THROW(VadSegmentationConfig(0, 0, inf, 0, 0, 0.0f, 0, 0));
}

TEST_F(VadSegmentation, StreamingEventsAsTables) {
    struct Case {
        const char* what;
        std::vector<float> chunks;  // one probability per chunk of 4096
        // The first number is the chunk whose call returned the event, the second the sample the
        // event refers to. They differ because an end is reported late and padding moves the
        // position.
        std::vector<std::pair<int, std::int64_t>> starts, ends;  // chunk index, sample index
    };
    // Speech from chunk 2 starts at 8192 - 1600 = 6592. In the third row silence begins at 3 *
    // 4096 = 12288; the end is reported at chunk 6, once 0.75 s is covered, and placed at 12288 +
    // 1600 = 13888. When speech resumes, the silence is counted anew, so the last row measures
    // from chunk 4: 16384 + 1600 = 17984.
    const std::vector<Case> cases = {
        {"speech from the first chunk", {0.9f, 0.9f}, {{0, 0}}, {}},
        {"speech from chunk 2", {0.1f, 0.1f, 0.9f}, {{2, 6592}}, {}},
        {"speech then silence", {0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {{0, 0}}, {{6, 13888}}},
        {"between the thresholds", {0.9f, 0.8f, 0.8f, 0.8f, 0.8f, 0.1f}, {{0, 0}}, {}},
        {"never above the speech threshold", {0.8f, 0.8f, 0.1f}, {}, {}},
        {"a pause that resumes", {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {{0, 0}}, {{7, 17984}}},
    };
    for (const auto& c : cases) {
        auto state = vad_->makeStreamState();
        std::vector<std::pair<int, std::int64_t>> starts, ends;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto result = vad_->processStreamingChunk(std::vector<float>(4096, c.chunks[i]), state);
            EXPECT_FLOAT_EQ(result.probability, c.chunks[i]);
            EXPECT_EQ(result.state.processedSamples, static_cast<std::int64_t>(i + 1) * 4096);
            // The state is returned and not changed in place, so it must be carried over by hand
            // before the next chunk.
            state = result.state;
            if (!result.event) continue;
            // Without a request for seconds the event carries just the sample index.
            EXPECT_FALSE(result.event->time);
            (result.event->isStart() ? starts : ends).emplace_back(static_cast<int>(i), result.event->sampleIndex);
        }
        EXPECT_EQ(starts, c.starts) << c.what;
        EXPECT_EQ(ends, c.ends) << c.what;
    }
}

// 6592 samples are 0.412 s, which becomes 0.41 at two decimals. The sample index keeps its full
// precision.
TEST_F(VadSegmentation, StreamingTimesAreRoundedToTheResolution) {
    auto state = vad_->makeStreamState();
    for (float p : {0.1f, 0.1f}) state = vad_->processStreamingChunk(std::vector<float>(4096, p), state).state;
    const auto result = vad_->processStreamingChunk(std::vector<float>(4096, 0.9f), state,
                                                    VadSegmentationConfig::defaultConfig(), true, 2);
    ASSERT_TRUE(result.event);
    EXPECT_EQ(result.event->sampleIndex, 6592);
    ASSERT_TRUE(result.event->time);
    EXPECT_DOUBLE_EQ(*result.event->time, 0.41);
    // The model state moves on with the stream.
    EXPECT_FLOAT_EQ(result.state.modelState.cellState[0], 3.0f);
}

TEST_F(VadSegmentation, SegmentAudioIsTheSamplesOfEachSegment) {
    // Loud chunks 2-5 in 12 chunks: one segment, padded by 1600 samples.
    std::vector<float> samples(12 * 4096, 0.1f);
    // The model returns the first sample of each chunk, so filling whole chunks with 0.9 or 0.1
    // sets their probabilities directly. The six quiet chunks afterwards are long enough to end
    // the segment.
    std::fill(samples.begin() + 2 * 4096, samples.begin() + 6 * 4096, 0.9f);
    const auto segments = vad_->segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startSample(16000), 2 * 4096 - 1600);
    EXPECT_EQ(segments[0].endSample(16000), 6 * 4096 + 1600);
    const auto pieces = vad_->segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), 1u);
    // The piece has to be a copy of the original samples from 6592 up to 26176, padding included,
    // so it begins and ends with the quiet value 0.1.
    EXPECT_EQ(pieces[0], std::vector<float>(samples.begin() + 2 * 4096 - 1600, samples.begin() + 6 * 4096 + 1600));
}

}  // namespace
