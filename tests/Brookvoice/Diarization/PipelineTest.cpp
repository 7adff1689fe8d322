// The whole diarizer on generated models: two alternating tones come out as
// two speakers at the right times.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Diarization/OfflineDiarizerManager.h"
#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "platform/fs/PrivateTemp.h"
#include "TinyDiarizerModels.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using diartest::Tone;

// Runs complete diarizations on small generated models, which are written to a temporary folder
// and loaded once, then shared by the tests through two static pointers. A test builds its own
// OfflineDiarizerManager, gives it models with initialize or prepareModels, and then calls process
// on synthetic audio; two tests leave the models out to see how the run or the preparation fails.
// The alternating table describes both the audio that is generated and the turns that
// expectAlternatingSpeakers looks for. ModelHub's offline mode is process-wide, so tests that
// switch it on switch it off again.
class DiarizerPipeline : public ::testing::Test {
protected:
    // Runs once, before the first test. The folder has to exist before the models are written, and
    // the models have to be on disk before they are loaded.
    static void SetUpTestSuite() {
        // Setting the variable to any value, even an empty one, turns logging on, because only its
        // presence is tested.
        if (std::getenv("DIAR_DEBUG"))
            AppLogger::setSystemLogObserver([](auto, std::string_view, std::string_view category, std::string_view message) {
                // A string_view need not end in a null byte, so each length is passed as the
                // precision, which printf requires to be an int.
                std::fprintf(stderr, "[%.*s] %.*s\n", (int)category.size(), category.data(), (int)message.size(), message.data());
            });
        root_ = new testsupport::TempDir();
        diartest::writeModels(root_->path());
        models_ = new OfflineDiarizerModels(diartest::loadModels(root_->path()));
    }
    static void TearDownTestSuite() {
        // Models go first, while the folder they were loaded from still exists.
        delete models_;
        delete root_;
    }
    // Static because suite set-up runs without a fixture object. Both pointers own what they point
    // to until TearDownTestSuite.
    static testsupport::TempDir* root_;
    static OfflineDiarizerModels* models_;
};
testsupport::TempDir* DiarizerPipeline::root_ = nullptr;
OfflineDiarizerModels* DiarizerPipeline::models_ = nullptr;

// Each entry holds start second, end second and frequency, so this is 8 seconds in four turns that
// switch between 50 and 200 Hz.
const std::vector<Tone> alternating = {{0, 2, 50}, {2, 4, 200}, {4, 6, 50}, {6, 8, 200}};

// A fatal assertion in here only returns from this helper, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void expectAlternatingSpeakers(const DiarizationResult& result) {
    ASSERT_EQ(result.segments.size(), 4u);
    // The labels come from the first two segments, so the helper demands alternation without
    // fixing which name goes first.
    const std::string low = result.segments[0].speakerId, high = result.segments[1].speakerId;
    EXPECT_NE(low, high);
    const float bounds[4][2] = {{0, 2}, {2, 4}, {4, 6}, {6, 8}};
    for (int i = 0; i < 4; ++i) {
        const auto& s = result.segments[i];
        EXPECT_EQ(s.speakerId, i % 2 ? high : low) << i;
        // A turn expected to start at 2 s may be reported from 1.89 to 2.11 s.
        EXPECT_NEAR(s.startTimeSeconds, bounds[i][0], 0.11) << i;
        EXPECT_NEAR(s.endTimeSeconds, bounds[i][1], 0.11) << i;
        EXPECT_GT(s.qualityScore, 0.5f);
        EXPECT_EQ(s.embedding.size(), 256u);
    }
    ASSERT_TRUE(result.speakerDatabase);
    // Four segments give two entries: the database has one embedding per speaker, not one per
    // turn.
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    // The low tone's speaker points along direction 0, the high one along 1.
    EXPECT_GT(result.speakerDatabase->at(low)[0], 0.9f);
    EXPECT_GT(result.speakerDatabase->at(high)[1], 0.9f);
}

TEST_F(DiarizerPipeline, AlternatingTonesBecomeTwoSpeakers) {
    OfflineDiarizerManager manager(diartest::testConfig());
    manager.initialize(*models_);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // The mutex keeps the vector intact if progress is reported from more than one thread.
    std::mutex lock;
    auto result = manager.process(diartest::tones(8, alternating), [&](std::int64_t done, std::int64_t expected) {
        std::lock_guard guard(lock);
        progress.emplace_back(done, expected);
    });
    ASSERT_NO_FATAL_FAILURE(expectAlternatingSpeakers(result));
    // Labels are numbered by appearance here: the speaker heard first is S1.
    EXPECT_EQ(result.segments[0].speakerId, "S1");
    EXPECT_EQ(result.segments[1].speakerId, "S2");
    // Progress arrives eight times for this audio, from (1, 8) to (8, 8). Only the two ends are
    // compared, so the steps between them are not pinned.
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.front(), std::make_pair(std::int64_t{1}, std::int64_t{8}));
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{8}, std::int64_t{8}));
    // The field stays empty unless the configuration asks for it, as the export test does with
    // exposeChunkEmbeddings.
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    ASSERT_TRUE(result.timings);
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
}

TEST_F(DiarizerPipeline, OneToneIsOneSpeaker) {
    OfflineDiarizerManager manager(diartest::testConfig());
    manager.initialize(*models_);
    // The tone leaves half a second of silence at each end of the 6 seconds, so the segment has to
    // follow the speech and not the length of the audio.
    auto result = manager.process(diartest::tones(6, {{0.5, 5.5, 200}}));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "S1");
    EXPECT_NEAR(result.segments[0].startTimeSeconds, 0.5, 0.11);
    EXPECT_NEAR(result.segments[0].endTimeSeconds, 5.5, 0.11);
}

TEST_F(DiarizerPipeline, SilenceAndEmptyAudioHaveNoSpeech) {
    OfflineDiarizerManager manager(diartest::testConfig());
    manager.initialize(*models_);
    // At the diarizer's 1000 Hz the first input is 4 seconds of zeros; the second has no samples
    // at all. Both must end in the same error.
    for (const auto& audio : {std::vector<float>(4000, 0.0f), std::vector<float>{}}) {
        try {
            manager.process(audio);
            // This records a failure without throwing or returning, so the second input is still
            // tried.
            ADD_FAILURE() << "expected no speech";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), OfflineDiarizationError::Code::noSpeechDetected);
            EXPECT_STREQ(error.what(), "No speech detected in audio");
        }
    }
}

TEST_F(DiarizerPipeline, InvalidConfigurationFailsBeforeAnyWork) {
    auto config = diartest::testConfig();
    // Zero lies just outside the permitted range, whose lower end is exclusive.
    config.clustering.threshold = 0;
    OfflineDiarizerManager manager(config);  // no models: validation comes first
    try {
        manager.process(diartest::tones(4, {{0, 4, 50}}));
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::invalidConfiguration);
    }
    // The rejected run must not have left any models in the manager.
    EXPECT_FALSE(manager.models());
}

TEST_F(DiarizerPipeline, ExactSpeakerCountForcesReclustering) {
    // This audio gives two speakers when the count is free, so a single label shows that the
    // requested count overrides the clustering.
    OfflineDiarizerManager manager(diartest::testConfig().withSpeakers(1));
    manager.initialize(*models_);
    auto result = manager.process(diartest::tones(8, alternating));
    // Without this check the loop below would pass on an empty result.
    ASSERT_FALSE(result.segments.empty());
    for (const auto& s : result.segments) EXPECT_EQ(s.speakerId, "S1");
}

TEST_F(DiarizerPipeline, ExportsAndExposesChunkEmbeddings) {
    testsupport::TempDir dir;
    auto config = diartest::testConfig();
    config.exposeChunkEmbeddings = true;
    config.exportSettings.embeddingsPath = (dir.path() / "embeddings.json").string();
    OfflineDiarizerManager manager(config);
    manager.initialize(*models_);
    auto result = manager.process(diartest::tones(8, alternating));
    ASSERT_TRUE(result.chunkEmbeddings);
    ASSERT_FALSE(result.chunkEmbeddings->empty());
    // The file is read as soon as process returns, so the export must be complete by then.
    std::ifstream in(dir.path() / "embeddings.json");
    auto exported = nlohmann::json::parse(in);
    ASSERT_EQ(exported.size(), result.chunkEmbeddings->size());
    for (std::size_t i = 0; i < exported.size(); ++i) {
        // Exported clusters count from 0 and speaker labels from 1, so cluster 0 must pair with
        // "S1". Comparing by index also requires both lists to be in the same order.
        EXPECT_EQ("S" + std::to_string(exported[i]["cluster"].get<int>() + 1), (*result.chunkEmbeddings)[i].speakerId);
        EXPECT_EQ(exported[i]["rho128"].size(), 128u);
    }

    // The parent folder does not exist, so the export cannot be written, and process has to report
    // that instead of returning a result.
    config.exportSettings.embeddingsPath = (dir.path() / "missing" / "embeddings.json").string();
    OfflineDiarizerManager failing(config);
    failing.initialize(*models_);
    EXPECT_ANY_THROW(failing.process(diartest::tones(8, alternating)));
}

TEST_F(DiarizerPipeline, FileInputIsConvertedAndItsTemporaryFileRemoved) {
    testsupport::TempDir dir;
    const auto wav = dir.path() / "far-end.wav";
    // 16 kHz on disk; the diarizer converts to its own 1000 Hz.
    std::vector<float> samples;
    // Each tone adds 32000 samples, or 2 seconds, and i restarts at 0, so every turn begins at the
    // same phase of 0.3.
    for (const auto& tone : alternating)
        for (int i = 0; i < 2 * 16000; ++i)
            samples.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * tone.frequency * i / 16000.0 + 0.3)));
    auto bytes = AudioWAV::data(samples, 16000, false);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the diarizer opens it.
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    OfflineDiarizerManager manager(diartest::testConfig());
    manager.initialize(*models_);
    // With the error_code overload a missing directory gives an empty set instead of an exception.
    auto streamingFiles = [] {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(platform::PrivateTemp::directory(), error))
            if (entry.path().filename().string().rfind("brookvoice-streaming-", 0) == 0)
                names.insert(entry.path().filename().string());
        return names;
    };
    // Comparing with a snapshot lets the test pass even when earlier runs left files of this name
    // behind.
    const auto before = streamingFiles();
    ASSERT_NO_FATAL_FAILURE(expectAlternatingSpeakers(manager.process(wav)));
    EXPECT_EQ(streamingFiles(), before);
}

TEST_F(DiarizerPipeline, PreparesModelsFromAFolderWithoutNetwork) {
    testsupport::TempDir dir;
    diartest::writeModels(dir.path());
    ModelHub::setOfflineMode(true);
    OfflineDiarizerManager manager(diartest::testConfig());
    manager.prepareModels(dir.path());
    // Restored before the assertions, because a failing ASSERT returns at once and would leave
    // later tests offline.
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
    ASSERT_NO_FATAL_FAILURE(expectAlternatingSpeakers(manager.process(diartest::tones(8, alternating))));
}

TEST_F(DiarizerPipeline, PreparingAgainKeepsModelsUnlessForced) {
    testsupport::TempDir dir;
    diartest::writeModels(dir.path());
    ModelHub::setOfflineMode(true);
    OfflineDiarizerManager manager(diartest::testConfig());
    manager.prepareModels(dir.path());
    // Holding on to the first model makes a reload visible, since a newly loaded one would compare
    // unequal.
    const auto first = manager.models()->segmentationModel;
    manager.prepareModels(dir.path());
    EXPECT_EQ(manager.models()->segmentationModel, first);
    // A forced reload purges the folder; offline, nothing can replace it, so
    // the reload fails and the models held before stay.
    EXPECT_ANY_THROW(manager.prepareModels(dir.path(), std::nullopt, true));
    ModelHub::setOfflineMode(false);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "speaker-diarization"));
    EXPECT_EQ(manager.models()->segmentationModel, first);
}

TEST_F(DiarizerPipeline, AFailingStageFailsTheRunWithItsError) {
    // The first case breaks the embedding model's output type and the second the segmentation
    // model's. A null message means that only the error code is compared.
    const struct {
        const char* embeddingType;
        const char* segmentationBody;
        const char* message;
    } cases[] = {
        {"int32", nullptr, "Processing failed: Embedding model embedding output has element type int32, expected float32"},
        {"float32", "return {\"segments\": torch.zeros(audio.shape[0], 20, 7).int()}", nullptr},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        diartest::writeModels(dir.path(), c.embeddingType);
        auto models = diartest::loadModels(dir.path());
        if (c.segmentationBody) {
            speechtest::TinyModel broken;
            // The window is 2000 samples, 2 seconds at 1000 Hz, and the output has 20 frames, so
            // one frame spans 0.1 s. Only the int32 output type is meant to be refused.
            broken.inputs = {{"audio", "float32", {1, 1, 2000}, {{"shapeRange", {{1, 32}, {1, 1}, {2000, 2000}}}}}};
            broken.outputs = {{"segments", "int32", {1, 20, 7}, {{"shapeRange", {{1, 32}, {20, 20}, {7, 7}}}}}};
            broken.body = c.segmentationBody;
            models.segmentationModel = platform::ml::MLModel::load(broken.write(dir.path() / "Broken.mlmodelc"));
        }
        OfflineDiarizerManager manager(diartest::testConfig());
        manager.initialize(models);
        // Long enough that segmentation is still running when embedding fails.
        std::vector<Tone> parts;
        // Sixty turns of 2 seconds fill the 120 seconds, 50 Hz on even turns and 200 Hz on odd
        // ones.
        for (int i = 0; i < 60; ++i) parts.push_back({i * 2.0, i * 2.0 + 2, i % 2 ? 200.0 : 50.0});
        try {
            manager.process(diartest::tones(120, parts));
            ADD_FAILURE() << "expected a failure";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), OfflineDiarizationError::Code::processingFailed);
            if (c.message) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST_F(DiarizerPipeline, ZeroVoteReembeddingKeepsTheSpeakers) {
    auto config = diartest::testConfig();
    config.zeroVoteReembed.enabled = true;
    OfflineDiarizerManager manager(config);
    manager.initialize(*models_);
    // Turning re-embedding on must not change the outcome for audio whose turns are already found
    // without it.
    ASSERT_NO_FATAL_FAILURE(expectAlternatingSpeakers(manager.process(diartest::tones(8, alternating))));
}

TEST_F(DiarizerPipeline, MissingModelsFailInOfflineMode) {
    testsupport::TempDir dir;
    ModelHub::setOfflineMode(true);
    OfflineDiarizerManager manager(diartest::testConfig());
    // The folder is empty and the network is off, so there is nowhere to get models from.
    EXPECT_ANY_THROW(manager.prepareModels(dir.path()));
    ModelHub::setOfflineMode(false);
    EXPECT_FALSE(manager.models());
}

}  // namespace
