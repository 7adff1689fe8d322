// Result records, configuration checks, errors and the small vector helpers.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/AudioValidation.h"
#include "Brookvoice/Diarization/DiarizationResult.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/VDSPOperations.h"
#include "Brookvoice/Foundation/DiarizerError.h"

namespace {

using namespace brookvoice;

// Checks the parts of diarization that need no model: timing, embedding and segment records, error
// texts, configuration rules, and the vector and audio helpers. Records are built by hand and,
// where they have a JSON form, sent through text and read back, with damaged copies expected to
// throw. Configurations start from the defaults, are altered, and are then validated. Error
// messages are compared as whole strings, so a change of wording has to be made here too. The
// tests share no state and can run in any order.
TEST(PipelineTimingsTest, TotalsPercentagesAndBottleneck) {
    PipelineTimings t(1, 1, 2, 3, 4, 1);
    // Inference covers segmentation, embedding and clustering, 2 + 3 + 4 = 9; the processing total
    // adds the other three stages and reaches 12.
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 9);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 12);
    auto shares = t.stagePercentages();
    ASSERT_EQ(shares.size(), 6u);
    EXPECT_NEAR(shares["Speaker Clustering"], 100.0 / 3, 1e-9);
    EXPECT_EQ(t.bottleneckStage(), "Speaker Clustering");

    PipelineTimings zeros;
    // With a total of zero there are no shares to compute, so the map is empty instead of holding
    // the results of 0 / 0.
    EXPECT_TRUE(zeros.stagePercentages().empty());
    // When stages tie, the earliest one is named: the first of all when everything is zero, and
    // segmentation before embedding when both take 5.
    EXPECT_EQ(zeros.bottleneckStage(), "Model Compilation");
    EXPECT_EQ(PipelineTimings(0, 0, 5, 5, 1, 0).bottleneckStage(), "Segmentation");
}

TEST(PipelineTimingsTest, JsonKeepsStoredTotalsAndRequiresEveryKey) {
    auto json = PipelineTimings(1, 2, 3, 4, 5, 6).toJson();
    // Keys keep the order in which they were written. Sorted by name, audioLoadingSeconds would
    // come first.
    EXPECT_EQ(json.begin().key(), "modelCompilationSeconds");
    // The stages add up to 21, so reading back 99 shows that the total is taken from the JSON and
    // not computed again.
    json["totalProcessingSeconds"] = 99.0;
    json["extra"] = "ignored";
    auto decoded = PipelineTimings::fromJson(nlohmann::json::parse(json.dump()));
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds, 99.0);
    EXPECT_DOUBLE_EQ(decoded.postProcessingSeconds, 6.0);

    auto missing = nlohmann::json::parse(json.dump());
    // A missing stage is an error, not a silent zero.
    missing.erase("audioLoadingSeconds");
    EXPECT_THROW(PipelineTimings::fromJson(missing), nlohmann::json::exception);
    auto wrongType = nlohmann::json::parse(json.dump());
    // A number written as text is refused, not converted.
    wrongType["segmentationSeconds"] = "3";
    EXPECT_THROW(PipelineTimings::fromJson(wrongType), nlohmann::json::exception);
}

TEST(ChunkEmbeddingTest, JsonRoundTripAndStrictTypes) {
    ChunkEmbedding e{"S2", 4, 1, 8.0, 9.5, {0.25f, -1.0f}, {0.1, 0.2}};
    // Going through text shows that the values survive printing and parsing exactly, as the plain
    // equality checks below require.
    auto json = nlohmann::json::parse(e.toJson().dump());
    auto back = ChunkEmbedding::fromJson(json);
    EXPECT_EQ(back.speakerId, "S2");
    EXPECT_EQ(back.chunkIndex, 4);
    EXPECT_EQ(back.embedding256, e.embedding256);
    EXPECT_EQ(back.rho128, e.rho128);
    // The JSON library would cut 4.5 down to 4 when asked for an integer, so fromJson has to check
    // the type itself to throw here.
    json["chunkIndex"] = 4.5;
    EXPECT_THROW(ChunkEmbedding::fromJson(json), nlohmann::json::exception);
}

TEST(TimedSpeakerSegmentTest, FreshIdsAndUnclampedDuration) {
    // The two segments have equal contents, so only the generated id can tell them apart. Their
    // end lies before their start, which gives 3 - 5 = -2 seconds and not zero.
    TimedSpeakerSegment a("S1", {1}, 5.0f, 3.0f, 0.5f), b("S1", {1}, 5.0f, 3.0f, 0.5f);
    EXPECT_NE(a.id, b.id);
    EXPECT_FLOAT_EQ(a.durationSeconds(), -2.0f);
    const std::string text = segmentIdText(a.id);
    EXPECT_EQ(text.size(), 36u);
    // In the 36-character UUID text, position 14 holds the version digit, and 4 marks a random
    // one.
    EXPECT_EQ(text[14], '4');
}

TEST(ErrorsTest, Texts) {
    // An empty detail still leaves the prefix with its colon and space.
    EXPECT_STREQ(DiarizerError(DiarizerError::Code::processingFailed, "").what(), "Processing failed: ");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(), "Model not loaded: FBank");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("x").what(), "Failed to export data: x");
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
}

TEST(OfflineDiarizerConfigTest, PresetsAndDerivedSizes) {
    OfflineDiarizerConfig config;
    // A window of 160000 samples with a step of 32000 means that each window starts a fifth of a
    // window after the last.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    config.segmentationStepRatio() = 0.000001;
    // 160000 * 0.000001 is 0.16 samples, which would become 0 as an integer. The step is held at 1
    // or more so that windows keep moving forward.
    EXPECT_EQ(config.samplesPerStep(), 1);
    EXPECT_DOUBLE_EQ(config.segmentation.stepRatio, 0.000001);  // flat accessors share the storage

    OfflineDiarizerConfig flat(0.7, 0.07, 0.8, 10.0, 16000, 0.2, 32, true, EmbeddingSkipStrategy::none(), 1.0, 0.1, true,
                               0.5f, 0.5f, 0.0, 0.0, 20, 0.0001);
    // The flat constructor has no parameters for zero-vote re-embedding, so those settings keep
    // their defaults.
    EXPECT_FALSE(flat.zeroVoteReembed.enabled);
    EXPECT_DOUBLE_EQ(flat.zeroVoteReembed.minDurationSeconds, 0.4);
    auto bounded = flat.withSpeakers(1, 30);
    EXPECT_NO_THROW(bounded.validate());
    // An exact count replaces the earlier range of 1 to 30: both bounds are cleared.
    auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
}

TEST(OfflineDiarizerConfigTest, ValidationOrderAndMessages) {
    using Code = OfflineDiarizationError::Code;
    // Messages show which check fires first. The Fa case also sets an invalid step ratio of 7, yet
    // the clustering text is expected, so clustering is checked before segmentation. The sqrt2 and
    // equal-threshold cases sit on inclusive limits and must pass. The huge window is 1e9 s at
    // 16000 Hz, or 1.6e13 samples.
    const struct {
        const char* name;
        std::function<void(OfflineDiarizerConfig&)> change;
        // Not looked at in cases that pass, where it only fills the field.
        Code code;
        const char* text;  // empty: passes
    } cases[] = {
        {"default", [](auto&) {}, Code::invalidConfiguration, ""},
        {"sqrt2", [](auto& c) { c.clustering.threshold = 1.4142135623730951; }, Code::invalidConfiguration, ""},
        {"zero threshold", [](auto& c) { c.clustering.threshold = 0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0"},
        {"Fa zero", [](auto& c) { c.clustering.warmStartFa = 0; c.segmentation.stepRatio = 7; }, Code::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"iterations", [](auto& c) { c.vbx.maxIterations = 0; }, Code::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"onset 1 offset 1", [](auto& c) { c.segmentation.speechOnsetThreshold = c.segmentation.speechOffsetThreshold = 1; },
         Code::invalidConfiguration, ""},
        {"offset above onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Code::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"negative zero-vote", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -1.5; }, Code::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1.5"},
        {"NaN step", [](auto& c) { c.segmentation.stepRatio = NAN; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got nan"},
        {"huge window", [](auto& c) { c.segmentation.windowDurationSeconds = 1e9; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation window of 16000000000000.0 samples exceeds the supported size"},
    };
    for (const auto& c : cases) {
        // A fresh default for each case keeps one change from leaking into the next.
        OfflineDiarizerConfig config;
        c.change(config);
        if (std::string(c.text).empty()) {
            EXPECT_NO_THROW(config.validate()) << c.name;
            continue;
        }
        try {
            // NaN compares false with every bound, so the step-ratio check has to accept only
            // values inside the range; looking for values outside it would let NaN through.
            config.validate();
            ADD_FAILURE() << c.name;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_STREQ(error.what(), c.text) << c.name;
        }
    }
}

TEST(VDSPOperationsTest, NormaliseAndLogSumExp) {
    EXPECT_EQ(VDSPOperations::l2Normalize({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    // A zero vector comes back unchanged, since dividing by its length would turn it into NaN.
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    EXPECT_NEAR(VDSPOperations::logSumExp({0, 0}), std::log(2.0f), 1e-6);
    // The exponential of 1000 overflows a float, so this works only if the largest value is taken
    // out before the exponentials are summed.
    EXPECT_NEAR(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.0f), 1e-3);
    // An empty sum is zero and its logarithm is infinite; the sign is not checked here.
    EXPECT_TRUE(std::isinf(VDSPOperations::logSumExp(std::vector<float>{})));
}

TEST(AudioValidationTest, EmbeddingsAndAudio) {
    AudioValidation validation;
    // An embedding needs a minimum magnitude, which lies between the 0.1 refused here and the 0.2
    // accepted next. Empty vectors and those holding NaN are refused as well.
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{0.1f}));
    EXPECT_TRUE(validation.validateEmbedding(std::vector<float>{0.2f}));
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{}));
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{1.0f, NAN}));

    using Issues = std::vector<std::string>;
    // 16000 samples make exactly 1 second, which is just long enough; one sample fewer is too
    // short.
    auto loud = validation.validateAudio(std::vector<float>(16000, 0.5f));
    EXPECT_TRUE(loud.isValid);
    EXPECT_FLOAT_EQ(loud.durationSeconds, 1.0f);
    EXPECT_EQ(validation.validateAudio(std::vector<float>(15999, 0.5f)).issues,
              (Issues{"Audio too short (minimum 1 second)"}));
    // Checks do not stop at the first problem: empty audio collects all three issues, in this
    // order.
    EXPECT_EQ(validation.validateAudio(std::vector<float>{}).issues,
              (Issues{"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}));
    // Two seconds are long enough, so the low level is the only issue reported.
    auto quiet = validation.validateAudio(std::vector<float>(32000, 0.005f));
    EXPECT_FALSE(quiet.isValid);
    EXPECT_EQ(quiet.issues, (Issues{"Audio too quiet or silent"}));
}

}  // namespace
