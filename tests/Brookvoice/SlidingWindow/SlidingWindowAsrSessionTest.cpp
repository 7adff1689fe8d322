// The session: one recogniser and one catalogue engine per source on shared
// models, loaded from tiny generated bundles in the default model cache.
#include <thread>

#include <gtest/gtest.h>

#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrSession.h"
#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyTransducerModels.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

// Checks how a session hands out recognisers and engines: one per audio source, created on first
// request, returned again later and forgotten on removal or cleanup. Tests first write generated
// model folders to disk, then drive the session and judge it by pointer identity, transcripts and
// the number of log messages. Recognisers of a session share one model load, so the load message
// is counted rather than merely looked for. Each test gets a new fixture, so log counts start
// afresh and a missing model fails at once instead of being downloaded.
class SlidingWindowAsrSessionTest : public ::testing::Test {
protected:
    testsupport::EnvironmentHome dir{{{"XDG_DATA_HOME", "data"}, {"TMPDIR", "tmp"}}};
    hubtest::LogCapture log;

    void SetUp() override {
        // TMPDIR points here for the whole test, so the folder has to exist before any model code
        // asks for temporary space.
        fs::create_directories(dir / "tmp");
        HFClient::setOfflineMode(true);  // nothing may be fetched
    }
    // Offline mode is set through a static call and outlives the fixture, so it is switched back
    // for whichever test runs next in the process.
    void TearDown() override { HFClient::setOfflineMode(false); }

    // The bundle in <root>/<its cache folder> (default: the model cache);
    // returns that folder.
    static fs::path writeRecogniserModels(
        const fs::path& root = AsrModels::defaultCacheDirectory(AsrModelVersion::v3).parent_path()) {
        // The default root is worked out at each call, not once, so it follows the environment the
        // current fixture has set up.
        asrtest::BundleSpec spec;
        spec.version = AsrModelVersion::v3;
        spec.vocabulary = {{5, "\xE2\x96\x81hello"}};
        // Token 5 is spoken at frame 10. With 0.08 s frames that is 0.8 s in, so one second of
        // audio (12.5 frames) is enough to hear it.
        spec.script = {{10, 5}};
        return asrtest::writeBundle(root, spec);
    }
    // One second never fills a chunk, so no window forms while streaming and the text comes from
    // the flush in finish().
    static std::string transcribeOneSecond(SlidingWindowAsrManager& recogniser) {
        recogniser.startStreaming(AudioSource::microphone);
        recogniser.streamAudio(PCMBuffer{AudioFormat::monoFloat(16000), 16000, asrtest::clockAudio(16000)});
        return recogniser.finish();
    }
    static void writeEngineModels() {
        // The path is put together from the base folder and the variant's repo folder name,
        // because createEngine() is given no folder and has to find the models by itself.
        const auto folder = StreamingEouAsrManager::defaultBaseFolder() /
                            StreamingModelVariant(StreamingModelVariant::parakeetEou160ms).repo().folderName();
        speechtest::writeEouFolder(folder, speechtest::EouFolderSpec{});
    }
    // Compares whole messages, so a count of 1 proves that a step ran exactly once, which a plain
    // contains() cannot.
    std::size_t countOf(const std::string& message) const {
        const auto all = log.messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
};

TEST_F(SlidingWindowAsrSessionTest, ARecogniserLoadsItsBundleFromAFolderOrTheCache) {
    const auto own = writeRecogniserModels(dir / "own");
    auto fromFolder = SlidingWindowAsrManager::create();
    fromFolder->loadModels(own);
    EXPECT_EQ(transcribeOneSecond(*fromFolder), "hello");
    EXPECT_TRUE(log.contains("Loading ASR models..."));
    EXPECT_TRUE(log.contains("SlidingWindowAsrManager loaded successfully"));

    auto fromCache = SlidingWindowAsrManager::create();
    EXPECT_ANY_THROW(fromCache->loadModels());  // nothing cached, nothing fetched
    writeRecogniserModels();
    // The same recogniser is used again after its failed load, so a failure must not leave it
    // unable to load later.
    fromCache->loadModels();
    EXPECT_EQ(transcribeOneSecond(*fromCache), "hello");
}

TEST_F(SlidingWindowAsrSessionTest, StreamsAreKeptPerSourceOnSharedModels) {
    writeRecogniserModels();
    SlidingWindowAsrSession session;
    EXPECT_TRUE(log.contains("Created new SlidingWindowAsrSession"));
    auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::custom(5, 0.9));
    // Two recognisers exist by now but the models were loaded once: the second createStream()
    // reused them.
    EXPECT_EQ(countOf("Loading ASR models for session..."), 1u);
    EXPECT_EQ(countOf("ASR models loaded successfully"), 1u);
    EXPECT_TRUE(log.contains("Creating new stream for source: system"));
    EXPECT_EQ(system->config().chunkSeconds, 5);
    EXPECT_EQ(system->source(), AudioSource::system);

    // Asking again returns the same recogniser, whatever the configuration.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(3, 0.5)), microphone);
    EXPECT_TRUE(log.contains("Stream already exists for source: microphone. Returning existing stream."));
    EXPECT_EQ(microphone->config(), SlidingWindowAsrConfig::defaultConfig());
    session.loadModels();
    EXPECT_TRUE(log.contains("Models already loaded, skipping initialization"));
    EXPECT_EQ(session.getStream(AudioSource::system), system);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // A forgotten stream keeps running for whoever still holds it.
    session.removeStream(AudioSource::system);
    // The second removal finds nothing and must stay silent, which the count of 1 below checks.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(countOf("Removed stream for source: system"), 1u);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    // No startStreaming() call is needed here, since createStream() hands out recognisers that are
    // already started.
    system->streamAudio(PCMBuffer{AudioFormat::monoFloat(16000), 16000, asrtest::clockAudio(16000)});
    EXPECT_EQ(system->finish(), "hello");

    // The session's streams are cancelled, its models dropped; it can be used again.
    auto updates = microphone->transcriptionUpdates();
    session.cleanup();
    // The reader gets an empty result instead of blocking, because cleanup cancelled the
    // recogniser behind this stream.
    EXPECT_FALSE(updates.next());
    EXPECT_TRUE(log.contains("Cancelled stream for source: microphone"));
    EXPECT_FALSE(log.contains("Cancelled stream for source: system"));
    EXPECT_TRUE(log.contains("SlidingWindowAsrSession cleanup complete"));
    EXPECT_TRUE(session.activeStreams().empty());
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    // The count covers the whole test: one load before the cleanup and one after it, as the models
    // had been dropped.
    EXPECT_EQ(countOf("Loading ASR models for session..."), 2u);
}

TEST_F(SlidingWindowAsrSessionTest, ConcurrentRequestsForANewSourceMakeOneRecogniser) {
    writeRecogniserModels();
    SlidingWindowAsrSession session;
    constexpr int kCallers = 6;
    // Sized up front so that each thread writes only its own slot and the vector never reallocates
    // under them.
    std::vector<std::shared_ptr<SlidingWindowAsrManager>> got(kCallers * 2);
    {
        // The inner scope matters: the jthreads join when it ends, so the results are read only
        // after every caller has finished.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers * 2; ++i)
            callers.push_back(platform::spawn([&, i] {
                // The index is captured by value because the loop moves on while the threads run.
                // Even callers ask for the microphone, odd ones for the system source.
                got[static_cast<std::size_t>(i)] = session.createStream(
                    i % 2 ? AudioSource::system : AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
            }));
    }
    for (int i = 0; i < kCallers * 2; ++i) {
        // Checked first, since two null pointers would compare equal on the next line.
        ASSERT_TRUE(got[static_cast<std::size_t>(i)]);
        // Slots 0 and 1 stand for the two sources: caller 7, for example, must hold the same
        // recogniser as caller 1.
        EXPECT_EQ(got[static_cast<std::size_t>(i)], got[static_cast<std::size_t>(i % 2)]);
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(countOf("Creating new stream for source: microphone"), 1u);
    EXPECT_EQ(countOf("Creating new stream for source: system"), 1u);
    EXPECT_EQ(countOf("Loading ASR models for session..."), 1u);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, FailedCreationsKeepNothing) {
    SlidingWindowAsrSession session;
    // No models on disk and no network.
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    // A null result shows that the failed creation left no half-made entry that later calls would
    // return as existing.
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);

    writeRecogniserModels();
    // A configuration the recogniser refuses to start with.
    EXPECT_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.85)),
                 SlidingWindowAsrError);
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    // The same source works after two failures, so neither the failed load nor the refused start
    // blocks a later attempt.
    EXPECT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));

    // An engine whose models are missing is not kept either.
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
}

TEST_F(SlidingWindowAsrSessionTest, EnginesAreKeptPerSourceBesideTheStreams) {
    writeEngineModels();
    SlidingWindowAsrSession session;
    std::vector<std::shared_ptr<StreamingAsrManager>> got(4);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < got.size(); ++i)
            callers.push_back(platform::spawn([&, i] {
                got[i] = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
            }));
    }
    for (const auto& engine : got) EXPECT_EQ(engine, got[0]);
    EXPECT_EQ(countOf("Creating Parakeet EOU 120M (160ms) engine for source: microphone"), 1u);
    // Another variant for the same source gives the engine it already has.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), got[0]);
    EXPECT_TRUE(log.contains("Engine already exists for source: microphone. Returning existing engine."));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), got[0]);
    // Engines and streams are kept apart: an engine for the microphone does not show up as its
    // stream.
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);

    session.cleanup();
    EXPECT_TRUE(log.contains("Reset engine for source: microphone"));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

    // Also shows that the session can make engines again after a cleanup.
    session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system);
    session.removeEngine(AudioSource::system);
    session.removeEngine(AudioSource::system);
    EXPECT_EQ(countOf("Removed engine for source: system"), 1u);
}
