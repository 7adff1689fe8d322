// The voice-activity detector on generated models: chunking, the state passed
// from chunk to chunk, output lookup, failures, loading through the hub, and
// speech found in a spoken recording with known boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/VAD/VadManager.h"
#include "TinyVadModel.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

// GoogleTest creates a new fixture object for each test, so every test starts with an empty
// directory and its own numbering of models.
class VadManagerTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // Writes a model and loads it directly, without the hub. The firstSample default makes each
    // probability equal a sample the test chose, so expectations can be exact instead of depending
    // on an energy curve.
    std::unique_ptr<VadManager> detector(vadtest::Probability probability = vadtest::Probability::firstSample,
                                         const vadtest::OutputNames& names = {}) {
        const auto folder = vadtest::writeVadModel(dir / ("Vad" + std::to_string(++models) + ".mlmodelc"),
                                                   probability, names);
        return std::make_unique<VadManager>(VadConfig::defaultConfig(), platform::ml::MLModel::load(folder));
    }
    // Counts the models written by this test. It is raised before use, so the folders are Vad1,
    // Vad2 and so on, and a test that builds several detectors does not overwrite an earlier one.
    int models = 0;
};

// 10000 samples give chunks of 4096, 4096 and 1808, hence three results. The context sum and the
// chunk counter kept in the model's state show whether each result's state was really handed to
// the next call.
TEST_F(VadManagerTest, SignalIsCutIntoChunksWhoseStateFeedsTheNext) {
    auto vad = detector();
    std::vector<float> samples(10000);
    // The pattern repeats every 97 samples, which does not divide 4096, so the chunks start with
    // different values: 0, 0.022 and 0.044. A result attached to the wrong chunk would be noticed.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 1000.0f;
    const auto results = vad->processAudioSamples(samples);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(results[i].probability, samples[i * 4096]) << i;
        // One more chunk counted, and the context the model saw was the
        // previous chunk's last 64 samples.
        EXPECT_FLOAT_EQ(results[i].outputState.cellState[0], static_cast<float>(i + 1));
        // The first chunk has nothing before it and sees 64 zeros. Chunk 1 sees samples 4032 to
        // 4095, chunk 2 samples 8128 to 8191.
        const float context =
            i == 0 ? 0.0f : std::accumulate(samples.begin() + i * 4096 - 64, samples.begin() + i * 4096, 0.0f);
        EXPECT_NEAR(results[i].outputState.hiddenState[0], context, 1e-4) << i;
        EXPECT_GE(results[i].processingTime, 0.0);
    }
    // The last chunk of 1808 samples was extended with its own last sample.
    EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, samples.back()));
    // For a full chunk the saved context is its own tail, with no repeated sample.
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(samples.begin() + 8192 - 64, samples.begin() + 8192));
}

TEST_F(VadManagerTest, LongChunkIsCutAndItsContextIsItsLast64Samples) {
    auto vad = detector();
    std::vector<float> chunk(5000);
    // Each sample equals its index, so a context taken from the wrong place is visible at once.
    // The context must hold 4032 to 4095: the 904 samples beyond 4096 are dropped and must not
    // reach the state either.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
    const auto result = vad->processChunk(chunk);
    EXPECT_EQ(result.outputState.context, std::vector<float>(chunk.begin() + 4032, chunk.begin() + 4096));
    EXPECT_FLOAT_EQ(result.outputState.cellState[0], 1.0f);  // an absent state is the initial one
    // The sum of the context the model was given is 0, because the initial state holds silence;
    // the ramp itself first appears in the state returned for the next call.
    EXPECT_FLOAT_EQ(result.outputState.hiddenState[0], 0.0f);
}

TEST_F(VadManagerTest, ThresholdIsInclusive) {
    auto vad = detector();
    struct Case {
        float value;
        bool active;
    };
    for (const Case c : {Case{0.85f, true}, Case{0.8499f, false}, Case{1.0f, true}, Case{0.0f, false}}) {
        const auto result = vad->processChunk(std::vector<float>(4096, c.value));
        EXPECT_FLOAT_EQ(result.probability, c.value);
        EXPECT_EQ(result.isVoiceActive, c.active) << c.value;
    }
    // An empty chunk is silence.
    EXPECT_FLOAT_EQ(vad->processChunk(std::span<const float>()).probability, 0.0f);
}

// The detector looks for its expected names inside the real ones and ignores case, so prefixes,
// suffixes such as ":0" and capitals do no harm.
TEST_F(VadManagerTest, OutputsAreFoundByNamesThatContainTheListedOnes) {
    auto vad = detector(vadtest::Probability::firstSample,
                        {"Model/VAD_Output:0", "x_New_Hidden_State_1", "NEW_CELL_STATE_out"});
    const auto result = vad->processChunk(std::vector<float>(4096, 0.25f));
    EXPECT_FLOAT_EQ(result.probability, 0.25f);
    EXPECT_FLOAT_EQ(result.outputState.cellState[0], 1.0f);
}

// Each row spoils one part of the contract: a name that does not contain the expected one, such as
// "hidden" for "new_hidden_state", or states of the wrong size. The same message has to reach both
// the exception and the log.
TEST_F(VadManagerTest, ModelFailuresAreReportedAndEarlierResultsDropped) {
    struct Case {
        vadtest::OutputNames names;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"probability", "new_hidden_state", "new_cell_state"}, "Model processing failed: No VAD output"},
        {{"vad_output", "hidden", "new_cell_state"}, "Model processing failed: No new hidden state output"},
        {{"vad_output", "new_hidden_state", "cell"}, "Model processing failed: No new cell state output"},
        {{"vad_output", "new_hidden_state", "new_cell_state", 100},
         "Model processing failed: Hidden state output holds 100 values, expected 128"},
    };
    for (const auto& c : cases) {
        // The capture starts before the detector is built and is new for each row, so a message
        // logged for an earlier row cannot satisfy a later one.
        hubtest::LogCapture log;
        auto vad = detector(vadtest::Probability::firstSample, c.names);
        try {
            // 9000 samples span three chunks, yet the call throws as a whole and returns no
            // partial list.
            vad->processAudioSamples(std::vector<float>(9000, 0.5f));
            // Reached if nothing was thrown. Unlike FAIL(), this records the failure and lets the
            // loop go on with the remaining rows.
            ADD_FAILURE() << c.message;
        } catch (const VadError& error) {
            EXPECT_EQ(error.code(), VadError::Code::modelProcessingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
}

// A detector may be constructed around a null model. It then reports itself unavailable, and each
// call that needs a prediction throws notInitialized.
TEST_F(VadManagerTest, WithoutAModelNothingButEmptyInputSucceeds) {
    VadManager vad(VadConfig::defaultConfig(), std::shared_ptr<platform::ml::MLModel>());
    EXPECT_FALSE(vad.isAvailable());
    EXPECT_TRUE(vad.processAudioSamples({}).empty());  // the model is not touched
    try {
        vad.processChunk(std::vector<float>(4096, 0.5f));
        FAIL();
    } catch (const VadError& error) {
        EXPECT_EQ(error.code(), VadError::Code::notInitialized);
        EXPECT_STREQ(error.what(), "VAD system not initialized");
    }
    // The streaming entry point needs the model as well, while making its initial state does not.
    EXPECT_THROW(vad.processStreamingChunk(std::vector<float>(4096, 0.5f), vad.makeStreamState()), VadError);
}

// Loading through the hub: a damaged cache is deleted and fetched once more.
TEST_F(VadManagerTest, DamagedCacheIsPurgedBeforeTheOneRetry) {
    hubtest::FakeHub hub;
    hubtest::LogCapture log;
    // Sends the hub's downloads to the local fake server for the duration of the test.
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}}};
    // Replaces the waiting between attempts with a function that returns at once, so a retry costs
    // no time.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    const fs::path served = vadtest::writeVadModel(dir / "served" / "m.mlmodelc", vadtest::Probability::firstSample);
    // A model is a folder and not one file, so each regular file in it is registered under its
    // path relative to the model. Subfolders keep their layout, and the binary mode keeps the
    // bytes intact.
    for (const auto& entry : fs::recursive_directory_iterator(served)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile("Ostrelind/silero-vad-coreml",
                    "silero-vad-unified-256ms-v6.2.1.mlmodelc/" + fs::relative(entry.path(), served).string(),
                    std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // This is where the detector looks below the base directory it is given. The model folder
    // exists but is empty, so a check for mere presence would accept it and loading would then
    // fail.
    const fs::path folder = dir / "base" / "Models" / "silero-vad";
    fs::create_directories(folder / "silero-vad-unified-256ms-v6.2.1.mlmodelc");  // no description: damaged
    // This file is not part of the model. Its disappearance proves that the whole cache folder was
    // deleted, not just the damaged model inside it.
    std::ofstream(folder / "leftover.txt") << "x";

    VadManager vad(VadConfig::defaultConfig(), dir / "base");
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_FALSE(fs::exists(folder / "leftover.txt"));
    EXPECT_TRUE(log.contains("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(log.contains("VAD model loaded successfully"));
    // The initialisation message must appear once, although the load was attempted twice.
    EXPECT_EQ(log.startingWith("VAD system initialized in ").size(), 1u);
    // A prediction with the expected value shows that the downloaded model really works and is
    // more than a set of files in the right place.
    EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
}

// Offline mode is a process-wide switch, so it must be turned off again before a check that can
// leave the test. ASSERT_TRUE returns on failure, and later tests that need the hub would then run
// offline; EXPECT_NO_THROW catches the exception and continues.
TEST_F(VadManagerTest, OfflineLoadUsesTheCachedModel) {
    vadtest::writeVadModel(dir / "base" / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
                           vadtest::Probability::firstSample);
    ModelHub::setOfflineMode(true);
    std::unique_ptr<VadManager> vad;
    EXPECT_NO_THROW(vad = std::make_unique<VadManager>(VadConfig::defaultConfig(), dir / "base"));
    ModelHub::setOfflineMode(false);
    ASSERT_TRUE(vad);
    EXPECT_TRUE(vad->isAvailable());

    // Offline with nothing cached: the hub's error, no retry.
    ModelHub::setOfflineMode(true);
    // Nothing exists under this base directory, so the constructor itself has to throw.
    EXPECT_ANY_THROW(VadManager(VadConfig::defaultConfig(), dir / "empty"));
    ModelHub::setOfflineMode(false);
}

// A spoken recording laid out with known silences: the detector finds each
// utterance within one chunk of where it really starts and ends.
class SpokenRecording : public ::testing::Test {
protected:
    // Runs once for the whole suite and makes the recording with external programs. The outcome is
    // stored in ok_, and the test reports a missing tool through it.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        const fs::path d = dir_->path();
        // True if the shell reports exit status 0. Output is discarded, so a failure shows up as
        // nothing more than false.
        auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
        // sox's silence effect trims from the front, so the sound is reversed, trimmed again and
        // reversed back to remove the tail too. The result is 16 kHz mono, the rate assumed by the
        // sample numbers in the test.
        auto utterance = [&](const std::string& name, const std::string& text) {
            const fs::path raw = d / (name + "-raw.wav"), trimmed = d / (name + ".wav");
            // Trim espeak's own leading and trailing silence so the speech
            // starts and ends exactly at the file's edges.
            return run("espeak-ng -v en -w '" + raw.string() + "' '" + text + "'") &&
                   run("sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + trimmed.string() +
                       "' silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse");
        };
        // The steps depend on each other's files, and && stops at the first that fails. The final
        // layout is 1.5 s of silence, the first utterance, 2.0 s of silence, the second utterance
        // and 1.5 s of silence.
        ok_ = utterance("one", "the quarterly numbers look good and the team shipped on time") &&
              utterance("two", "thanks let us plan the hiring call for tuesday") &&
              run("sox '" + (d / "one.wav").string() + "' '" + (d / "one-padded.wav").string() + "' pad 1.5 2.0") &&
              run("sox '" + (d / "two.wav").string() + "' '" + (d / "two-padded.wav").string() + "' pad 0 1.5") &&
              run("sox '" + (d / "one-padded.wav").string() + "' '" + (d / "two-padded.wav").string() + "' '" +
                  (d / "meeting.wav").string() + "'");
    }
    static void TearDownTestSuite() { delete dir_; }

    static fs::path path(const char* name) { return dir_->path() / name; }
    // Length in samples as the converter delivers it, so the expected boundaries are counted in
    // the same units as the signal given to the detector.
    static std::int64_t length(const char* name) {
        return static_cast<std::int64_t>(AudioConverter().resampleAudioFile(path(name)).size());
    }

    static testsupport::TempDir* dir_;
    static bool ok_;
};
testsupport::TempDir* SpokenRecording::dir_ = nullptr;
bool SpokenRecording::ok_ = false;

TEST_F(SpokenRecording, StreamingEventsAndSegmentsFollowTheSpeech) {
    ASSERT_TRUE(ok_) << "espeak-ng and sox make the recording";
    testsupport::TempDir models;
    VadManager vad(VadConfig::defaultConfig(),
                   platform::ml::MLModel::load(vadtest::writeVadModel(models / "Energy.mlmodelc")));
    const std::int64_t first = length("one.wav"), second = length("two.wav");
    // Start and end of each utterance in turn, at 16000 samples per second: 1.5 s of silence is
    // 24000 samples, the 2.0 s gap 32000. Even indices are starts, odd ones ends.
    const std::int64_t truth[4] = {24000, 24000 + first, 24000 + first + 32000, 24000 + first + 32000 + second};

    const auto samples = AudioConverter().resampleAudioFile(path("meeting.wav"));
    // Confirms that the recording has the assumed layout, including the last 1.5 s, before any
    // boundary is judged.
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), truth[3] + 24000);
    // Events without padding, so each is where the model saw the change.
    const VadSegmentationConfig unpadded(0.15, 0.75, 14.0, 0.0);
    auto state = vad.makeStreamState();
    std::vector<VadStreamEvent> events;
    // The last piece may be shorter than 4096 samples, so its length is limited to what remains.
    // The returned state has to be fed into the next call; without that, every chunk would look
    // like the start of a stream.
    for (std::size_t at = 0; at < samples.size(); at += 4096) {
        const auto chunk = std::span<const float>(samples).subspan(at, std::min<std::size_t>(4096, samples.size() - at));
        // The last two arguments ask for the event time in seconds, rounded to 3 decimals. That
        // explains the tolerance of 0.0005 below, which is half of the last digit.
        auto result = vad.processStreamingChunk(chunk, state, unpadded, true, 3);
        state = result.state;
        if (result.event) events.push_back(*result.event);
    }
    ASSERT_EQ(events.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].isStart(), i % 2 == 0) << i;
        // A decision is made per chunk, so an event can miss the true boundary by up to 4096
        // samples, or 0.256 s.
        EXPECT_LE(std::abs(events[i].sampleIndex - truth[i]), 4096) << i << ": " << events[i].sampleIndex;
        ASSERT_TRUE(events[i].time);
        EXPECT_NEAR(*events[i].time, static_cast<double>(events[i].sampleIndex) / 16000, 0.0005);
    }

    // The whole file at once, with the default padding of 0.1 s.
    const auto segments = vad.process(path("meeting.wav"));
    const auto found = vad.segmentSpeech(segments, static_cast<std::int64_t>(samples.size()));
    ASSERT_EQ(found.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Padding shifts each boundary outwards by 0.1 s, or 1600 samples, which is added to the
        // one-chunk tolerance.
        EXPECT_LE(std::abs(found[i].startSample(16000) - truth[2 * i]), 4096 + 1600) << i;
        EXPECT_LE(std::abs(found[i].endSample(16000) - truth[2 * i + 1]), 4096 + 1600) << i;
    }
    const auto pieces = vad.segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), 2u);
    // Audio pieces and segments come from separate calls, so equal lengths show that both paths
    // cut the first utterance in the same place.
    EXPECT_EQ(static_cast<std::int64_t>(pieces[0].size()), found[0].sampleCount(16000));
}

}  // namespace
