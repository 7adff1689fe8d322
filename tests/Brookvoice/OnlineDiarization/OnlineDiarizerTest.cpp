// The chunked online diarizer on generated models: two alternating voices
// come out as two speakers whose ids hold across chunks and calls; chunking,
// progress, overlap, known speakers, failures; and its two model stages.
#include <gtest/gtest.h>

#include <cmath>

#include "Brookvoice/Foundation/DiarizerError.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/OnlineDiarization/DiarizerManager.h"
#include "TinyOnlineModels.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using onlinetest::Tone;

// The generated models are written and loaded once for the whole suite, because all its tests can
// share them. Speaker state is not shared: each test builds its own manager, so ids start again
// from 1.
class OnlineDiarizer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir();
        onlinetest::writeModels(root_->path());
        models_ = new DiarizerModels(onlinetest::loadModels(root_->path()));
    }
    static void TearDownTestSuite() {
        // The models go first, while the directory they were loaded from still exists.
        delete models_;
        delete root_;
    }
    static DiarizerManager manager(DiarizerConfig config = DiarizerConfig::defaultConfig()) {
        DiarizerManager m(config);
        m.initialize(*models_);
        return m;
    }
    static testsupport::TempDir* root_;
    static DiarizerModels* models_;
};
testsupport::TempDir* OnlineDiarizer::root_ = nullptr;
DiarizerModels* OnlineDiarizer::models_ = nullptr;

// Runs the work and expects a DiarizerError with exactly this code and message. Any other
// exception type is not caught here and fails the test through the framework.
void expectDiarizerError(const std::function<void()>& work, DiarizerError::Code code, const std::string& text) {
    try {
        work();
        ADD_FAILURE() << "expected " << text;
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// Turns of 2.5 s, low voice first: four per 10-second chunk.
TEST_F(OnlineDiarizer, AlternatingVoicesBecomeTwoSpeakersAcrossChunksAndCalls) {
    auto diarizer = manager();
    std::vector<double> progress;
    // 30 s in turns of 2.5 s are twelve turns, the even ones in the low voice. The low voice is
    // heard first and so becomes "1".
    const auto audio = onlinetest::alternating(30, 2.5);
    const auto result = diarizer.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    ASSERT_EQ(result.segments.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& s = result.segments[i];
        EXPECT_EQ(s.speakerId, i % 2 ? "2" : "1") << i;
        const double start = 2.5 * static_cast<double>(i);
        // Frames of 16.875 ms; a chunk's last frame ends 61 ms before 10 s.
        const double end = (i % 4 == 3) ? start + 2.5 - 0.061 : start + 2.5;
        // The tolerance is a little over one frame, since boundaries can only fall on the frame
        // grid. Turn 3 is the last of its chunk and is expected to end at 7.5 + 2.5 - 0.061 =
        // 9.939 s.
        EXPECT_NEAR(s.startTimeSeconds, start, 0.02) << i;
        EXPECT_NEAR(s.endTimeSeconds, end, 0.02) << i;
        EXPECT_EQ(s.embedding.size(), 256u);
        // Two turns per chunk: the whole chunk's activity over one turn's frames.
        EXPECT_NEAR(s.qualityScore, 0.2f, 0.01f) << i;
    }
    // One report after each of the three chunks and a closing 1.0 at the end, which is why the
    // last value comes twice.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0, 1.0}));
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);
    EXPECT_EQ(diarizer.speakerManager.speakerCount(), 2u);

    // The database outlives the call: the same voices keep their ids, the
    // high one now first and shifted by a minute.
    const auto later = diarizer.performCompleteDiarization(onlinetest::tones(10, {{1, 4, 1000}, {5, 9, 100}}), 16000, 60);
    ASSERT_EQ(later.segments.size(), 2u);
    EXPECT_EQ(later.segments[0].speakerId, "2");
    EXPECT_NEAR(later.segments[0].startTimeSeconds, 61, 0.02);
    EXPECT_EQ(later.segments[1].speakerId, "1");
    EXPECT_NEAR(later.segments[1].endTimeSeconds, 69, 0.02);
    EXPECT_EQ(diarizer.speakerManager.speakerCount(), 2u);
}

TEST_F(OnlineDiarizer, ShortLastChunkOverlapAndDebugOutput) {
    auto config = DiarizerConfig::defaultConfig();
    // Debug mode is what adds the speaker database and the timings to the result; the test above
    // finds both absent without it.
    config.debugMode = true;
    auto diarizer = manager(config);
    std::vector<double> progress;
    // 25 s: chunks at 0, 10 and 20 s, the last zero-padded.
    const auto result = diarizer.performCompleteDiarization(onlinetest::tones(25, {{21, 24, 100}}), 16000, 0,
                                                            [&](double p) { progress.push_back(p); });
    // Progress is the end of the chunk over the length of the audio: 10 / 25, 20 / 25, and then
    // 1.0, as the padded part beyond 25 s doesn't count.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_NEAR(result.segments[0].startTimeSeconds, 21, 0.02);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 1u);
    EXPECT_GT(result.speakerDatabase->at("1")[0], 0.99f);
    ASSERT_TRUE(result.timings);
    EXPECT_DOUBLE_EQ(result.timings->modelCompilationSeconds, models_->compilationDuration);
    EXPECT_GT(result.timings->segmentationSeconds, 0);
    // The total is the sum of the three inference stages; the time spent compiling models is
    // reported apart from it.
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                                result.timings->embeddingExtractionSeconds +
                                                                result.timings->speakerClusteringSeconds);

    // With 2 s of overlap the step is 8 s, and speech in both chunks comes twice.
    auto overlapping = DiarizerConfig::defaultConfig();
    // Chunks now start at 0 and 8 s, so speech from 8.2 to 9.6 s lies in the first chunk, up to 10
    // s, and in the second. The two results are not merged.
    overlapping.chunkOverlap = 2.0f;
    auto twice = manager(overlapping).performCompleteDiarization(onlinetest::tones(16, {{8.2, 9.6, 100}}));
    ASSERT_EQ(twice.segments.size(), 2u);
    EXPECT_NEAR(twice.segments[0].startTimeSeconds, 8.2, 0.02);
    EXPECT_NEAR(twice.segments[1].startTimeSeconds, 8.2, 0.02);

    // Nothing to do: no chunk, progress 1.0 once.
    progress.clear();
    EXPECT_TRUE(diarizer.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); })
                    .segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(OnlineDiarizer, ShortSpeechAndKnownSpeakers) {
    // A voice of 0.9 s is no speaker; 1.2 s is.
    auto diarizer = manager();
    EXPECT_TRUE(diarizer.performCompleteDiarization(onlinetest::tones(10, {{1, 1.9, 100}})).segments.empty());
    EXPECT_EQ(diarizer.performCompleteDiarization(onlinetest::tones(10, {{1, 2.2, 100}})).segments.size(), 1u);

    // Seeded speakers keep their ids, and new ones are numbered above them.
    auto seeded = manager();
    // A unit vector along component 0, where the test model puts the low voice, so the first turn
    // matches this speaker and not a new one.
    std::vector<float> low(256, 0.0f);
    low[0] = 1.0f;
    seeded.initializeKnownSpeakers({Speaker("7", "Known", low, 10.0f)});
    // The low voice takes the seeded id 7. The high voice matches nobody and gets 8, one above the
    // highest number in use, not 1.
    const auto result = seeded.performCompleteDiarization(onlinetest::alternating(10, 2.5));
    ASSERT_EQ(result.segments.size(), 4u);
    EXPECT_EQ(result.segments[0].speakerId, "7");
    EXPECT_EQ(result.segments[1].speakerId, "8");
}

TEST_F(OnlineDiarizer, ClipEmbeddingAndFailures) {
    auto diarizer = manager();
    const auto embedding = diarizer.extractSpeakerEmbedding(onlinetest::tones(3, {{0, 3, 1000}}));
    ASSERT_EQ(embedding.size(), 256u);
    // The high voice lands on component 1, as the low one does on component 0. The 3 s clip is
    // shorter than the 10 s window.
    EXPECT_GT(embedding[1], 0.99f);
    EXPECT_TRUE(diarizer.validateEmbedding(embedding));
    // 8000 samples are half a second at 16 kHz, and all of them are zero. Both problems are
    // reported together, in this order, instead of stopping at the first.
    EXPECT_EQ(diarizer.validateAudio(std::vector<float>(8000, 0.0f)).issues,
              (std::vector<std::string>{"Audio too short (minimum 1 second)", "Audio too quiet or silent"}));

    const std::string notInitialized = "Diarization system not initialized. Call initialize() first.";
    DiarizerManager bare;
    EXPECT_FALSE(bare.isAvailable());
    expectDiarizerError([&] { bare.performCompleteDiarization(std::vector<float>(16000)); },
                        DiarizerError::Code::notInitialized, notInitialized);
    expectDiarizerError([&] { bare.extractSpeakerEmbedding(std::vector<float>(16000)); },
                        DiarizerError::Code::notInitialized, notInitialized);
    // Cleanup makes the manager refuse work just as if it had never been initialized, though the
    // embedding extractor object is still present afterwards.
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_TRUE(diarizer.embeddingExtractor);
    expectDiarizerError([&] { diarizer.performCompleteDiarization(std::vector<float>(16000)); },
                        DiarizerError::Code::notInitialized, notInitialized);

    // A step that would never move forward is refused before any work.
    struct Case {
        float duration, overlap;
        std::int64_t sampleRate;
        std::string text;
    };
    // The overlap is tried equal to the duration, above it, and just 0.4 s below it, and all three
    // are refused with the same message. NaN gets a message of its own.
    const Case cases[] = {
        {10, 10, 16000, "Processing failed: Chunk overlap (10.0 s) must be shorter than the chunk duration (10.0 s)"},
        {10, 12, 16000, "Processing failed: Chunk overlap (12.0 s) must be shorter than the chunk duration (10.0 s)"},
        {10, 9.6f, 16000, "Processing failed: Chunk overlap (9.6 s) must be shorter than the chunk duration (10.0 s)"},
        {0.4f, 0, 16000, "Processing failed: Chunk duration must be at least one second, got 0.4 s"},
        {10, 0, 0, "Processing failed: Sample rate must be positive, got 0"},
        {NAN, 0, 16000, "Processing failed: Chunk duration and overlap must be finite numbers of seconds"},
    };
    for (const auto& c : cases) {
        auto config = DiarizerConfig::defaultConfig();
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        // Building and initializing the manager happens outside the expected failure: such a
        // configuration is accepted at first and refused only when a diarization starts.
        auto refused = manager(config);
        expectDiarizerError([&] { refused.performCompleteDiarization(std::vector<float>(16000), c.sampleRate); },
                            DiarizerError::Code::processingFailed, c.text);
    }
}

TEST_F(OnlineDiarizer, ASegmentationWithoutFramesGivesNoSpeakers) {
    testsupport::TempDir dir;
    speechtest::TinyModel empty;
    empty.inputs = {{"audio", "float32", {1, 1, 160000}}};
    empty.outputs = {{"segments", "float32", {1, 0, 7}}};
    empty.body = "return {\"segments\": torch.zeros(1, 0, 7)}";
    // Works on a copy, so replacing the segmentation model leaves the suite's shared set as it was
    // for the other tests.
    DiarizerModels models = *models_;
    models.segmentationModel = platform::ml::MLModel::load(empty.write(dir / "Empty.mlmodelc"));
    DiarizerManager diarizer;
    diarizer.initialize(models);
    // The audio does contain two voices, so the empty result comes only from the segmentation
    // having zero frames.
    EXPECT_TRUE(diarizer.performCompleteDiarization(onlinetest::alternating(20, 2.5)).segments.empty());
    EXPECT_EQ(diarizer.speakerManager.speakerCount(), 0u);
}

TEST_F(OnlineDiarizer, ModelsLoadFromTheCacheThroughTheHub) {
    testsupport::TempDir dir;
    onlinetest::writeModels(dir.path());
    // Offline mode forces the load to make do with the files written above. It is a setting of the
    // whole process, so it has to be switched back before any other test uses the hub.
    ModelHub::setOfflineMode(true);
    std::optional<DiarizerModels> models;
    // The expectation catches a failing load without leaving the test, so offline mode is switched
    // off in either case. The check that models are there comes after that.
    EXPECT_NO_THROW(models = DiarizerModels::load(dir / "speaker-diarization"));
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(models);
    EXPECT_TRUE(models->segmentationModel && models->embeddingModel);
    EXPECT_GE(models->compilationDuration, 0);
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");

    platform::Environment::Scope ci{{{"CI", ""}}};
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    // This scope opens while the one above is still active and replaces its variables with an
    // empty set, so CI is no longer defined and the choice goes from CPU and Neural Engine to all
    // units.
    platform::Environment::Scope local{platform::Environment::Map{}};
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

// The two model stages on their own.

TEST(SegmentationProcessorTest, PowersetClassesBecomeActiveSpeakers) {
    // Rows of seven class scores.
    const std::vector<float> scores = {
        9, 1, 1, 1, 1, 1, 1,  // silence
        0, 1, 0, 0, 5, 0, 0,  // speakers 0 and 1
        0, 3, 0, 0, 3, 0, 0,  // a tie: the lower class, speaker 0 alone
        0, 0, 0, 0, 0, 0, 7,  // speakers 1 and 2
    };
    const auto grid = SegmentationProcessor::powersetConversion(scores, 4, 7);
    ASSERT_EQ(grid.frames, 4);
    // Each row's highest class turns into three speaker columns, laid out frame by frame: the
    // second row's best class is 4, the pair of speakers 0 and 1, which gives 1, 1, 0.
    EXPECT_EQ(grid.values, (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1}));
    // A class beyond the table names nobody.
    EXPECT_EQ(SegmentationProcessor::powersetConversion(std::vector<float>{0, 0, 0, 0, 0, 0, 0, 1}, 1, 8).values,
              (std::vector<float>{0, 0, 0}));
}

TEST(SegmentationProcessorTest, ShortAudioIsPaddedAndAMissingOutputFails) {
    testsupport::TempDir dir;
    onlinetest::writeModels(dir.path());
    const auto models = onlinetest::loadModels(dir.path());
    SegmentationProcessor processor;
    // 2 s of the high voice, then silence to the end of the window.
    const auto segments =
        processor.getSegments(onlinetest::tones(2, {{0, 2, 1000}}), *models.segmentationModel, 160000);
    EXPECT_TRUE(segments.featureProvider);
    const auto& grid = segments.segments;
    ASSERT_EQ(grid.frames, onlinetest::frames);
    // Cells are addressed by frame and speaker; the test model reports the high voice as speaker
    // 1.
    EXPECT_EQ(grid.at(10, 1), 1.0f);
    EXPECT_EQ(grid.at(10, 0), 0.0f);
    // 2 s at 16.875 ms per frame end near frame 118.5, so from frame 120 on there is only padding,
    // which must not count as speech.
    for (std::int64_t f = 120; f < grid.frames; ++f) EXPECT_EQ(grid.at(f, 1), 0.0f) << f;

    // A model that runs without trouble but names its output differently, so the failure comes
    // from looking up the output and not from the prediction.
    speechtest::TinyModel other;
    other.inputs = {{"audio", "float32", {1, 1, 160000}}};
    other.outputs = {{"scores", "float32", {1, 2, 7}}};
    other.body = "return {\"scores\": torch.zeros(1, 2, 7)}";
    const auto model = platform::ml::MLModel::load(other.write(dir / "Other.mlmodelc"));
    expectDiarizerError([&] { processor.getSegments(std::vector<float>(10), *model, 160000); },
                        DiarizerError::Code::processingFailed,
                        "Processing failed: Missing segments output from segmentation model");
}

TEST(EmbeddingExtractorTest, AudioAndMasksAreRepeatedInStep) {
    testsupport::TempDir dir;
    // The probe model returns sums of its inputs in place of a voice embedding: component 0 is the
    // audio in row 0, component 1 the mask, and component 2 the audio in row 1. The tests can so
    // read off how the inputs were filled.
    EmbeddingExtractor extractor(platform::ml::MLModel::load(onlinetest::writeProbeEmbeddingModel(dir / "Probe.mlmodelc")));
    const std::int64_t F = onlinetest::frames;
    std::vector<float> audio(80000, 0.001f);
    std::vector<float> ones(F, 1.0f), below(F, 0.0f), exact(F, 0.0f);
    // Nine and ten active frames lie on either side of the limit of 10 passed below, which shows
    // that the limit itself is enough.
    std::fill(below.begin(), below.begin() + 9, 1.0f);
    std::fill(exact.begin(), exact.begin() + 10, 1.0f);
    const auto embeddings = extractor.getEmbeddings(audio, {ones, below, exact}, 10.0f);
    ASSERT_EQ(embeddings.size(), 3u);
    // 5 s of audio fill row 0 twice; the mask's first 295 frames (F / 2
    // rounded half up) are repeated the same way.
    EXPECT_NEAR(embeddings[0][0], 160000 * 0.001f, 0.01);
    // An all-ones mask comes out full again: the first 295 frames, repeated until the row's end,
    // cover every frame.
    EXPECT_FLOAT_EQ(embeddings[0][1], static_cast<float>(F));
    EXPECT_FLOAT_EQ(embeddings[0][2], 0.0f);
    EXPECT_FLOAT_EQ(embeddings[0][3], 0.0f);
    // A mask that is skipped still takes its place in the result as a zero vector, so embeddings
    // stay aligned with the masks by index.
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));  // below the threshold: not run
    // The ten active frames all lie in the first 295, so the repetition doubles them to 20.
    EXPECT_FLOAT_EQ(embeddings[2][1], 20.0f);                  // exactly at it: run, repeated once

    // Longer than 10 s runs on into rows 1 and 2.
    const auto longer = extractor.getEmbeddings(std::vector<float>(200000, 0.001f), {ones}, 0.0f);
    // Of 200000 samples the first 160000 fill row 0 and the other 40000 go to row 1. Nothing is
    // repeated, so the mask is used at its full length.
    EXPECT_NEAR(longer[0][0], 160000 * 0.001f, 0.01);
    EXPECT_NEAR(longer[0][2], 40000 * 0.001f, 0.01);
    EXPECT_FLOAT_EQ(longer[0][1], static_cast<float>(F));

    // No audio: every row zero, and masks that pass are still run.
    const auto silent = extractor.getEmbeddings({}, {below}, 0.0f);
    EXPECT_FLOAT_EQ(silent[0][0], 0.0f);
    EXPECT_FLOAT_EQ(silent[0][1], 0.0f);
    EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 0.0f).empty());
}

}  // namespace
