// The offline Sortformer: windows over a whole recording, stitched into one
// timeline even though the model numbers its speakers afresh in each window.
#include <gtest/gtest.h>

#include "Brookvoice/OnlineDiarization/DiarizerTimelineError.h"
#include "Brookvoice/StreamingDiarization/OfflineSortformerDiarizer.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"
#include "Brookvoice/StreamingDiarization/SortformerSpeakerStitcher.h"
#include "TinyStreamingModels.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;

TEST(SortformerSpeakerStitcher, FindsThePermutationThatAgreesBest) {
    // Window slot 0 speaks where global slot 1 does, and the reverse.
    const std::vector<float> global{0.9f, 0.1f, 0, 0, 0.1f, 0.9f, 0, 0, 0.9f, 0.1f, 0, 0};
    const std::vector<float> window{0.1f, 0.9f, 0, 0, 0.9f, 0.1f, 0, 0, 0.1f, 0.9f, 0, 0};
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 3, 4), (std::vector<std::int64_t>{1, 0, 2, 3}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, global, 3, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    // Too little to compare: the identity.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 0, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, std::span(window).first(11), 3, 4),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
}

class OfflineSortformerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir();
        streamtest::writeOfflineSortformerModel(root_->path() / "Offline.mlmodelc");
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::unique_ptr<OfflineSortformerDiarizer> ready(
        std::int64_t overlap = 100, std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt) {
        auto diarizer = std::make_unique<OfflineSortformerDiarizer>(
            OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap), timelineConfig);
        diarizer->initialize(root_->path() / "Offline.mlmodelc", platform::ml::MLComputeUnits::cpuOnly);
        return diarizer;
    }
    static testsupport::TempDir* root_;
};
testsupport::TempDir* OfflineSortformerTest::root_ = nullptr;

using streamtest::segmentsOf;

TEST_F(OfflineSortformerTest, StitchesWindowsIntoOneTimeline) {
    hubtest::LogCapture log;
    // Voice 2 opens the recording; voice 1 takes over before the second
    // window starts (22.72 s), so that window numbers voice 1 first.
    const auto audio = streamtest::speech(60.0, {{1.0, 15.0, 2}, {18.0, 40.0, 1}, {45.0, 58.0, 2}});
    auto stitched = ready()->processComplete(audio);
    EXPECT_TRUE(log.contains("Offline diarization: 3 window(s), 751 frames"));
    EXPECT_EQ(stitched->numFinalizedFrames(), 751);
    EXPECT_EQ(stitched->numTentativeFrames(), 0);
    const auto first = segmentsOf(*stitched, 0), second = segmentsOf(*stitched, 1);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(first[0].first, 1.0f, 0.2f);
    EXPECT_NEAR(first[1].second, 58.0f, 0.2f);
    EXPECT_NEAR(second[0].first, 18.0f, 0.2f);
    EXPECT_NEAR(second[0].second, 40.0f, 0.2f);  // one segment across the window seams
    // Frames seen by two windows hold the mean of both: full activity stays full.
    EXPECT_NEAR(stitched->probability(1, 300), 0.95f, 1e-5f);

    // Without overlap nothing is stitched: at the seam (30.72 s) voice 1
    // moves to the slot the second window numbers it with.
    auto unstitched = ready(0)->processComplete(audio);
    EXPECT_EQ(unstitched->numFinalizedFrames(), 751);
    ASSERT_FALSE(segmentsOf(*unstitched, 1).empty());
    EXPECT_NEAR(segmentsOf(*unstitched, 1)[0].second, 30.72f, 0.1f);
    ASSERT_FALSE(segmentsOf(*unstitched, 0).empty());
    EXPECT_NEAR(segmentsOf(*unstitched, 0).back().first, 30.72f, 0.1f);
}

TEST_F(OfflineSortformerTest, ShortEmptyResampledAndRefusedInputs) {
    auto diarizer = ready();
    EXPECT_EQ(diarizer->processComplete(std::vector<float>{})->numFrames(), 0);
    // Shorter than one window: one window, no stitching.
    const auto audio = streamtest::speech(5.0, {{1.0, 4.0, 3}});
    auto timeline = diarizer->processComplete(audio);
    EXPECT_EQ(timeline->numFinalizedFrames(), 63);
    ASSERT_EQ(segmentsOf(*timeline, 0).size(), 1u);  // the only voice is numbered first
    std::vector<float> fast;
    for (float s : audio) fast.insert(fast.end(), 3, s);
    EXPECT_EQ(diarizer->processComplete(fast, 48000.0)->numFinalizedFrames(), 63);

    // A caller's timeline configuration is taken as given, slot count included.
    auto three = ready(100, DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    try {
        three->processComplete(streamtest::speech(60.0, {}));
        ADD_FAILURE() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.code(), DiarizerTimelineError::Code::misalignedFinalizedPredictions);
        EXPECT_EQ(error.count(), 3004);
        EXPECT_EQ(error.speakerCount(), 3);
    }
    OfflineSortformerDiarizer unloaded;
    EXPECT_FALSE(unloaded.isAvailable());
    EXPECT_THROW(unloaded.processComplete(audio), SortformerError);
}

}  // namespace
