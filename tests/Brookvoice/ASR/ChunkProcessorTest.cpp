/*
 * Tests the stages that long audio passes through: choosing window and stride, placing chunk
 * starts, joining the token lists of overlapping windows, and a whole run over a scripted model.
 * Starts are tried on silence, on noise and on noise with a pause, to show when one moves away
 * from its regular place. Merging relies on two tables derived from the vocabulary: the ids at
 * which a list may be cut, and the ids that differ only in case. The last test follows progress,
 * failure and cancellation.
 */
#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ChunkProcessor.h"
#include "TinyAsrBundle.h"
#include "platform/dispatch/Tasks.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using asrtest::M;
using Decision = ChunkProcessor::ChunkStartDecision;

namespace {

ChunkProcessor over(std::vector<float> samples, std::int64_t warmupFrames = 0) {
    // Read before the vector is moved into the source, since its size cannot be relied on
    // afterwards.
    const auto n = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), n, AppLogger("ChunkProcessor"),
                          2.0, 1280, warmupFrames);
}

// For tests that need no sample values: the source is empty and only the stated length counts.
ChunkProcessor ofLength(std::int64_t n) {
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), n);
}

// A linear congruential generator with a fixed seed, so each run gets the same samples. The
// unsigned arithmetic wraps modulo 2^32 by definition.
std::vector<float> noise(std::int64_t n) {
    std::vector<float> out(static_cast<std::size_t>(n));
    std::uint32_t state = 12345;
    for (auto& s : out) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 gives [0, 1), and subtracting a
        // half gives [-0.5, 0.5).
        s = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return out;
}

// The layout lists window, stride, context and warm-up prefix in samples. Context takes one frame
// off the window: 239360 - 1280 = 238080. The stride is 32000 samples shorter than the window
// either way, an overlap of 2 s at 16 kHz. A warm-up of 7 frames is 7 * 1280 = 8960 samples, and
// of the cases here only v3 without context gets it.
TEST(ChunkLayoutTest, WindowStrideContextAndWarmup) {
    EXPECT_EQ(ofLength(1).chunkLayout(true, std::nullopt), (ChunkProcessor::ChunkLayout{238080, 206080, 1280, 0}));
    EXPECT_EQ(ofLength(1).chunkLayout(false, AsrModelVersion::v2), (ChunkProcessor::ChunkLayout{239360, 207360, 0, 0}));
    EXPECT_EQ(ofLength(1).chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 0);
    EXPECT_EQ(over({0}, 7).chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 8960);
    EXPECT_EQ(over({0}, 7).chunkLayout(false, AsrModelVersion::tdtJa).warmupPrefixSamples, 0);
    EXPECT_EQ(over({0}, 7).chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
}

// Starts are the multiples of the stride that lie before the end: 5 * 206080 = 1030400 is past
// 960000, which leaves five. Audio exactly one stride long has just the start at 0.
TEST(ChunkLayoutTest, RegularStarts) {
    EXPECT_EQ(ofLength(960000).regularChunkStarts(206080),
              (std::vector<Decision>{{0, false}, {206080, false}, {412160, false}, {618240, false}, {824320, false}}));
    EXPECT_EQ(ofLength(206080).regularChunkStarts(206080), (std::vector<Decision>{{0, false}}));
}

TEST(ChunkLayoutTest, SilenceAlignedStartsSeekQuietBoundaries) {
    // Digital silence: the earliest coarse candidate wins.
    const auto silent = over(std::vector<float>(500000, 0.0f));
    const auto starts = silent.silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_GE(starts.size(), 2u);
    // Frame 112, which is 64000 samples or 4 s before the regular start at 207360.
    EXPECT_EQ(starts[1], (Decision{143360, false}));
    // Moving starts earlier must not add a chunk: 500000 samples have three regular starts, at 0,
    // 207360 and 414720.
    EXPECT_EQ(starts.size(), silent.regularChunkStarts(207360).size());

    // No pause anywhere: the nominal target.
    const auto busy = over(noise(500000));
    const auto fallback = busy.silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_GE(fallback.size(), 2u);
    EXPECT_EQ(fallback[1], (Decision{207360, false}));

    // A pause just before the nominal target is found.
    auto paused = noise(500000);
    // Frame 158 begins at sample 202240, inside this pause and four frames before the regular
    // start, which is frame 162.
    std::fill(paused.begin() + 200000, paused.begin() + 205000, 0.0f);
    const auto found = over(paused).silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[1], (Decision{158 * 1280, false}));
    // With warm-up prefixes allowed, speech after the pause and loud audio at
    // both the nominal start and the window's reach send it back to the target.
    const auto warm = over(paused).silenceAlignedChunkStarts(239360, 207360, true);
    EXPECT_EQ(warm[1], (Decision{207360, false}));

    EXPECT_EQ(over(std::vector<float>(207360, 0.0f)).silenceAlignedChunkStarts(239360, 207360, true).size(), 1u);
    // Both calls see the same silence, so the position alone decides.
    EXPECT_TRUE(over(std::vector<float>(500000, 0.0f)).shouldUseWarmupPrefix(500000 - 100));
    EXPECT_FALSE(over(std::vector<float>(500000, 0.0f)).shouldUseWarmupPrefix(1000));
}

// Builds a list from pairs of id and frame. Confidence and duration are the same for each token,
// so the expected merges follow from ids and frames alone.
std::vector<ChunkToken> tokens(std::vector<std::pair<std::int64_t, std::int64_t>> idsAndFrames) {
    std::vector<ChunkToken> out;
    for (auto [id, frame] : idsAndFrames) out.push_back({id, frame, 0.9f, 1});
    return out;
}

std::vector<std::int64_t> ids(const std::vector<ChunkToken>& list) {
    std::vector<std::int64_t> out;
    for (const auto& t : list) out.push_back(t.token);
    return out;
}

// Lists may be cut at tokens that start a word, by marker or by leading space, and at punctuation.
// "lo" continues a word and the empty text is neither, so 3 and 7 are left out. Ids 1 and 2 both
// map to 2, which lets a merge treat them as the same word.
TEST(ChunkMergeTest, VocabularyDerivedSets) {
    const Vocabulary vocabulary = {{1, M + "Hello"}, {2, M + "hello"}, {3, "lo"}, {4, ","}, {5, "..."}, {6, " x"}, {7, ""}};
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    ASSERT_TRUE(safe);
    EXPECT_EQ(*safe, (ChunkProcessor::SpliceSafeIds{1, 2, 4, 5, 6}));
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    ASSERT_TRUE(variants);
    EXPECT_EQ(*variants, (ChunkProcessor::CaseVariantIds{{1, 2}, {2, 2}}));
    // Without a pair that differs only in case the map is absent rather than empty, just as the
    // safe set is for an empty vocabulary.
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}));
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
}

// Tokens match by id, or by canonical id, only when close in time: frames 100 and 113 are 13 *
// 0.08 = 1.04 s apart, so all five tokens stay. In the seam word case the left list ends in "bc"
// and the right one reads "be" there; keeping both endings would spell "bce", so id 6 takes the
// place of id 5.
TEST(ChunkMergeTest, JoinsOverlappingWindows) {
    const auto processor = ofLength(1);
    // Ids 5 and 6 have no word-start marker: they continue a word and are not places to cut.
    const Vocabulary vocabulary = {{1, M + "Hello"}, {2, M + "hello"}, {3, M + "world"}, {4, M + "there"},
                                   {5, "c"},         {6, "e"},         {7, M + "b"}};
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    // Apart in time: simply one after the other.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{1, 0}}), tokens({{3, 10}}), safe, variants)),
              (std::vector<std::int64_t>{1, 3}));
    // Case variants match; the matched token comes from the left.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{1, 100}, {3, 105}}), tokens({{2, 100}, {3, 105}, {4, 110}}), safe,
                                        variants)),
              (std::vector<std::int64_t>{1, 3, 4}));
    // Without the map the variants do not match, and the lists are cut at the midpoint.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{1, 100}, {3, 105}}), tokens({{2, 100}, {3, 105}, {4, 110}}), safe,
                                        std::nullopt)),
              (std::vector<std::int64_t>{1, 3, 4}));
    // A right tail that continues a word replaces the seam word whole.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{1, 100}, {7, 104}, {5, 105}}),
                                        tokens({{1, 100}, {7, 104}, {6, 105}, {4, 110}}), safe, variants)),
              (std::vector<std::int64_t>{1, 7, 6, 4}));
    // A single overlapping token: the midpoint join; with no word start after
    // the left cut the whole left list stays.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{3, 90}, {5, 100}}), tokens({{5, 99}, {4, 130}}), safe, variants)),
              (std::vector<std::int64_t>{3, 5, 4}));
    // Equal ids more than a second apart do not match.
    EXPECT_EQ(ids(processor.mergeChunks(tokens({{3, 100}, {4, 101}}), tokens({{3, 113}, {4, 114}, {1, 115}}), safe,
                                        variants)),
              (std::vector<std::int64_t>{3, 4, 3, 4, 1}));
}

// "The" next to "the" leaves "the" in either order, while "Apple" then "APPLE" leaves "Apple".
// Both words stay when a full stop stands between them, when they are 26 frames apart, or when the
// ids are equal, so a plainly repeated "the the" survives.
TEST(ChunkMergeTest, CollapsesCaseVariantWordsAtSeams) {
    const auto processor = ofLength(1);
    const Vocabulary vocabulary = {{1, M + "The"}, {2, M + "the"}, {3, "."}, {4, M + "Apple"}, {5, M + "APPLE"}};
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> input;
        std::vector<std::int64_t> kept;
    };
    const std::vector<Case> cases = {
        {{{1, 10}, {2, 12}}, {2}},
        {{{2, 10}, {1, 12}}, {2}},
        {{{2, 10}, {3, 11}, {1, 12}}, {2, 3, 1}},
        {{{4, 10}, {5, 12}}, {4}},
        {{{1, 10}, {2, 36}}, {1, 2}},
        {{{2, 10}, {2, 11}}, {2, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(processor.collapseSeamWordDuplicates(tokens(c.input), vocabulary)), c.kept);
}

class ChunkProcessTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

// The 60 s of audio have five regular starts but give four reports, so the last window is not
// reported. Each value is the end of a submitted window over the total: (618240 + 238080) / 960000
// = 0.892 for the fourth.
TEST_F(ChunkProcessTest, ReportsSubmittedShareAndFailsOnlyAfterAllWindows) {
    asrtest::BundleSpec spec;
    spec.script = {{30, 5}, {300, 6}};
    spec.vocabulary = {{5, M + "a"}, {6, M + "b"}};
    auto manager = AsrManager::create(ASRConfig(), asrtest::makeBundle(dir.path() / "m", spec));
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(asrtest::clockAudio(960000)), 960000);
    std::vector<double> progress;
    const auto result = processor.process(manager, std::chrono::steady_clock::now(),
                                          [&](double v) { progress.push_back(v); });
    EXPECT_EQ(result.text, "a b");
    EXPECT_DOUBLE_EQ(result.duration, 60.0);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_DOUBLE_EQ(progress[0], 238080.0 / 960000.0);
    EXPECT_DOUBLE_EQ(progress[3], (618240.0 + 238080.0) / 960000.0);

    spec.failingEncoder = true;
    // A folder of its own leaves the working bundle as it was; its manager is used again below.
    auto failing = AsrManager::create(ASRConfig(), asrtest::makeBundle(dir.path() / "f", spec));
    EXPECT_THROW(processor.process(failing, std::chrono::steady_clock::now()), std::exception);

    // A cancelled transcription stops with the cancellation error.
    std::stop_source stop;
    // Requested before the call, so the run meets the stop without any timing between threads.
    stop.request_stop();
    EXPECT_THROW(processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt, stop.get_token()),
                 platform::CancelledError);
}

}  // namespace
