// Reconstruction of timed speaker turns, and the zero-vote helpers it uses.
#include <gtest/gtest.h>

#include <cmath>

#include "Brookvoice/Diarization/OfflineReconstruction.h"
#include "Brookvoice/Diarization/ZeroVoteReembedder.h"

namespace {

using namespace brookvoice;

// Gives OfflineReconstruction hand-made frame weights and cluster assignments, checks the speaker
// turns that come out, and then tests the ZeroVoteReembedder helpers by themselves. plainConfig
// turns off the minimum duration and the exclusive pass, so the buildSegments tests see the effect
// of voting alone; the merging and sanitising tests start from the default configuration instead.
// Weights are indexed by window, frame and slot, and an assignment row maps each slot of a window
// to a cluster, with -2 for a slot that has none. Cluster 0 is reported as "S1", cluster 1 as
// "S2".
OfflineDiarizerConfig plainConfig() {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0;
    config.postProcessing.exclusiveSegments = false;
    return config;
}

// One window of `frames` frames with the given per-frame weights of slot 0
// (and optionally slot 1), starting at `offset`.
SegmentationOutput windows(const std::vector<std::vector<std::vector<float>>>& weights,
                           const std::vector<double>& offsets, double frameDuration) {
    SegmentationOutput s;
    s.speakerWeights = weights;
    s.numChunks = static_cast<std::int64_t>(weights.size());
    // The frame count is read from the first window, so weights must not be empty and all windows
    // need the same length.
    s.numFrames = static_cast<std::int64_t>(weights[0].size());
    // Matches the three weights in each frame row and the three entries in each assignment row.
    s.numSpeakers = 3;
    s.chunkOffsets = offsets;
    s.frameDuration = frameDuration;
    return s;
}

TEST(ReconstructionTest, ClusterRunBecomesASegment) {
    std::vector<std::vector<float>> frames(30, {0, 0, 0});
    // Frames 10 to 19 at 0.02 s each run from 0.2 s to 0.4 s; the end is the start of frame 20,
    // the first silent one.
    for (int f = 10; f < 20; ++f) frames[f] = {0, 1, 0};
    auto s = windows({frames}, {0.0}, 0.02);
    // Only slot 1 speaks and it maps to cluster 1, so the segment is named S2 and takes the second
    // centroid as its embedding.
    auto segments = OfflineReconstruction(plainConfig()).buildSegments(s, {{-2, 1, -2}}, {{1, 0}, {0, 1}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S2");
    EXPECT_NEAR(segments[0].startTimeSeconds, 0.2, 1e-6);
    EXPECT_NEAR(segments[0].endTimeSeconds, 0.4, 1e-6);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0, 1}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
}

TEST(ReconstructionTest, OverlappingWindowsAverageTheirVotes) {
    // Two windows cover frame 0 at 0.8 and 0.6 for cluster 0: mean 0.7.
    std::vector<std::vector<float>> a(4, {0.8f, 0, 0}), b(4, {0.6f, 0, 0});
    // Both windows start at 0, so they overlap completely. Four frames of 0.5 s end at 2.0 s, and
    // adding the votes instead of averaging them would give a quality of 1.4.
    auto s = windows({a, b}, {0.0, 0.0}, 0.5);
    auto segments = OfflineReconstruction(plainConfig()).buildSegments(s, {{0, -2, -2}, {0, -2, -2}}, {{1}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].qualityScore, 0.7, 1e-6);
    EXPECT_NEAR(segments[0].endTimeSeconds, 2.0, 1e-6);
}

TEST(ReconstructionTest, SpeakerCountRoundsHalvesToEven) {
    // Activity 1.5 counts 2 speakers, 2.5 counts 2, 0.5 counts 0.
    const struct {
        std::vector<float> row;
        std::size_t expected;
    } cases[] = {{{1, 0.5f, 0}, 2}, {{1, 1, 0.5f}, 2}, {{0.5f, 0, 0}, 0}};
    // All four frames are alike, so the number of segments equals the number of speakers counted
    // per frame. Rounding halves upwards would give 3 for the second row and 1 for the third.
    for (const auto& c : cases) {
        auto s = windows({{c.row, c.row, c.row, c.row}}, {0.0}, 0.5);
        auto segments =
            OfflineReconstruction(plainConfig()).buildSegments(s, {{0, 1, 2}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        EXPECT_EQ(segments.size(), c.expected);
    }
}

TEST(ReconstructionTest, SpeechWithoutLabelGoesToFirstClusterUnlessReembedded) {
    std::vector<std::vector<float>> frames(10, {1, 0, 0});
    auto s = windows({frames}, {0.0}, 0.1);
    const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
    // The frames count one speaker, but no slot has a cluster to vote for. All clusters tie at
    // zero and the lowest index wins.
    auto tieBreak = OfflineReconstruction(plainConfig()).buildSegments(s, {{-2, -2, -2}}, centroids);
    ASSERT_EQ(tieBreak.size(), 1u);
    EXPECT_EQ(tieBreak[0].speakerId, "S1");

    auto config = plainConfig();
    config.zeroVoteReembed.enabled = true;
    std::vector<std::pair<double, double>> asked;
    // The returned vector lies close to the second centroid, so the run should move from S1 to S2.
    auto embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        asked.emplace_back(start, end);
        return std::vector<float>{0.1f, 0.9f};
    };
    auto reembedded = OfflineReconstruction(config).buildSegments(s, {{-2, -2, -2}}, centroids, embedder);
    ASSERT_EQ(reembedded.size(), 1u);
    EXPECT_EQ(reembedded[0].speakerId, "S2");
    // The ten frames form one run, so the embedder is asked once for the whole second and not once
    // per frame.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].second, 1.0, 1e-9);

    // An embedder that returns nothing leaves the tie-break result in place.
    auto failing = OfflineReconstruction(config).buildSegments(
        s, {{-2, -2, -2}}, centroids, [](double, double) { return std::optional<std::vector<float>>(); });
    EXPECT_EQ(failing[0].speakerId, "S1");
}

TimedSpeakerSegment segment(const char* id, float start, float end, float quality = 1.0f) {
    return TimedSpeakerSegment(id, {}, start, end, quality);
}

TEST(ReconstructionTest, MergesShortGapsAndDropsShortSegments) {
    OfflineReconstruction reconstruction(OfflineDiarizerConfig{});
    // The later segment is passed first, so merging has to order by start time. The gap of 0.05 s
    // is within 0.1 s, and quality is weighted by duration: (1.0 * 1.0 + 0.95 * 0.5) / 1.95, about
    // 0.756.
    auto merged = reconstruction.mergeSegments({segment("S1", 2.05f, 3.0f, 0.5f), segment("S1", 1.0f, 2.0f, 1.0f)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].startTimeSeconds, 1.0f);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 3.0f);
    EXPECT_NEAR(merged[0].qualityScore, (1.0 * 1.0 + 0.95 * 0.5) / 1.95, 1e-5);
    // A gap of 0.2 s exceeds the limit, so the two stay apart although the speaker is the same.
    EXPECT_EQ(reconstruction.mergeSegments({segment("S1", 1, 2), segment("S1", 2.2f, 3)}, 0.1).size(), 2u);
    // Only the immediately preceding segment is looked at.
    EXPECT_EQ(reconstruction.mergeSegments({segment("S1", 1, 2), segment("S2", 1.5f, 2.5f), segment("S1", 2.05f, 3)}, 0.1)
                  .size(),
              3u);

    auto config = OfflineDiarizerConfig{};
    config.postProcessing.exclusiveSegments = false;
    // The default minimum duration drops the 0.9 s segment and keeps the one of 1.5 s.
    auto kept = OfflineReconstruction(config).sanitize({segment("S1", 0, 0.9f), segment("S2", 1, 2.5f)});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].speakerId, "S2");
}

TEST(ReconstructionTest, ExclusivePassCutsAgainstTheLastEnd) {
    OfflineReconstruction reconstruction(OfflineDiarizerConfig{});
    // The second segment loses its first second to the one before it. Three of its four seconds
    // remain, so its quality shrinks in proportion, from 0.8 to 0.6.
    auto cut = reconstruction.sanitize({segment("S1", 0, 5, 1.0f), segment("S2", 4, 8, 0.8f)});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_FLOAT_EQ(cut[1].startTimeSeconds, 5.0f);
    EXPECT_FLOAT_EQ(cut[1].endTimeSeconds, 8.0f);
    EXPECT_NEAR(cut[1].qualityScore, 0.8 * 0.75, 1e-6);
    // From 1 to 3 s lies wholly within the first segment; nothing is left after the cut, so it is
    // dropped.
    auto inside = reconstruction.sanitize({segment("S1", 0, 5), segment("S2", 1, 3)});
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].speakerId, "S1");
}

TEST(ReconstructionTest, SpeakerDatabaseIsThePlainMean) {
    std::vector<TimedSpeakerSegment> segments = {TimedSpeakerSegment("S2", {1, 0}, 0, 1, 1),
                                                 TimedSpeakerSegment("S2", {0, 3}, 1, 9, 1),
                                                 TimedSpeakerSegment("S1", {5, 5}, 2, 3, 1),
                                                 TimedSpeakerSegment("S2", {2, 0}, 3, 4, 1)};
    // S2 averages {1, 0}, {0, 3} and {2, 0} to {1, 1}. Weighting by the durations 1, 8 and 1 would
    // give {0.3, 2.4}, so length must not count.
    auto database = OfflineReconstruction(OfflineDiarizerConfig{}).buildSpeakerDatabase(segments);
    ASSERT_EQ(database.size(), 2u);
    EXPECT_FLOAT_EQ(database["S2"][0], 1.0f);
    EXPECT_FLOAT_EQ(database["S2"][1], 1.0f);
    EXPECT_EQ(database["S1"], (std::vector<float>{5, 5}));
}

TEST(ReconstructionTest, DegenerateInputGivesNoSegments) {
    OfflineReconstruction reconstruction(plainConfig());
    EXPECT_TRUE(reconstruction.buildSegments(SegmentationOutput{}, {}, {}).empty());
    // With a frame duration of zero, frames cannot be placed in time.
    auto s = windows({{{1, 0, 0}}}, {0.0}, 0.0);
    EXPECT_TRUE(reconstruction.buildSegments(s, {{0, -2, -2}}, {{1}}).empty());
    // A corrupt offset far beyond any recording is refused, not allocated.
    auto far = windows({{{1, 0, 0}}}, {1e30}, 0.01);
    // At 0.01 s per frame the offset would be frame 1e32, more than a 64-bit index can hold.
    EXPECT_TRUE(reconstruction.buildSegments(far, {{0, -2, -2}}, {{1}}).empty());
}

TEST(ZeroVoteReembedderTest, DetectRuns) {
    using Runs = std::vector<ZeroVoteReembedder::FrameRun>;
    const std::vector<std::int64_t> counts = {1, 1, 1, 2, 1};
    // Negative zero is included because it must count as no votes too.
    const std::vector<std::vector<double>> zeros(5, std::vector<double>{0.0, -0.0});
    // Frame 3 counts two speakers and ends the run. Frames 0 to 2 last 0.3 s and just qualify,
    // while frame 4 alone lasts 0.1 s and does not; the end index is exclusive.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, zeros, 0.1, 0.3), (Runs{{0, 3}}));
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, zeros, 0.1, 0.1), (Runs{{0, 3}, {4, 5}}));
    // A frame duration of zero gives no runs, even when no minimum is asked for.
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, zeros, 0.0, 0.0).empty());
    auto voted = zeros;
    voted[1] = {0.0, 0.2};
    // The vote in frame 1 splits the first run in two.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, voted, 0.1, 0.1), (Runs{{0, 1}, {2, 3}, {4, 5}}));
}

TEST(ZeroVoteReembedderTest, Assignment) {
    // Cosine ignores length, so {2, 0} scores 1 against {1, 0} and the second centroid wins.
    auto a = ZeroVoteReembedder::assignment({1, 0}, {{0, 1}, {2, 0}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->clusterIndex, 1);
    EXPECT_EQ(a->cosines, (std::vector<double>{0, 1}));
    // Both centroids score 1, and the tie goes to the lower index.
    EXPECT_EQ(ZeroVoteReembedder::assignment({1, 0}, {{1, 0}, {3, 0}})->clusterIndex, 0);
    // A zero centroid has no direction, and one such centroid refuses the whole assignment even
    // though the first one fits perfectly. The mismatched, NaN and empty inputs below are refused
    // as well.
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{1, 0}, {0, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{1, 0, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({NAN, 0}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, {{1, 0}}));
}

}  // namespace
