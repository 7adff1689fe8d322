// The unified family: configuration, front end, decoder, windowed streaming
// and offline engines on tiny scripted models, and shared loading.
#include <gtest/gtest.h>

#include <random>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/StreamingASR/StreamingUnifiedAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedAsrManager.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyTransducerModels.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

using speechtest::silence;

// Each row follows from 70 frames of left context plus the chunk and the look-ahead, at 1280
// samples or 80 ms a frame. For 7 and 1 that gives 8 * 80 = 640 ms of latency and 78 * 1280 =
// 99840 window samples.
TEST(UnifiedConfigTest, DerivedValuesAndPrecision) {
    struct Case {
        std::int64_t chunk, right, latency, window, melFrames;
        std::string suffix;
    };
    for (const Case& c : {Case{13, 13, 2080, 122880, 769, "70_13_13"}, Case{7, 7, 1120, 107520, 673, "70_7_7"},
                         Case{7, 1, 640, 99840, 625, "70_7_1"}, Case{2, 2, 320, 94720, 593, "70_2_2"}}) {
        const auto config = UnifiedConfig::withChunk(c.chunk, c.right);
        EXPECT_EQ(config.latencyMs(), c.latency);
        EXPECT_EQ(config.windowSamples(), c.window);
        // One mel frame per 160 samples and one more: 99840 / 160 + 1 = 625.
        EXPECT_EQ(UnifiedMelExtractor::make(128, config.windowSamples()).totalFrames, c.melFrames);
        EXPECT_EQ(config.contextSuffix(), c.suffix);
    }
    EXPECT_EQ(UnifiedEncoderPrecisions::fromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
    // An unknown name and a wrongly cased one both give an empty result, not a default precision.
    EXPECT_FALSE(UnifiedEncoderPrecisions::fromRawValue("fp32"));
    EXPECT_FALSE(UnifiedEncoderPrecisions::fromRawValue("INT8"));
}

TEST(UnifiedConfigTest, FeaturesAreNormalisedOverTheValidFramesOnly) {
    const auto extractor = UnifiedMelExtractor::make(128, 16000);
    // The fixed seed repeats the same noise from run to run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> window(16000);
    for (auto& s : window) s = noise(random);
    struct Case {
        std::int64_t validCount, expectedLength;
    };
    // Valid samples turn into frames at 160 each, rounded down: 100 give none and 8000 give 50.
    // The last count exceeds the 16000-sample window, and the length then stops at the array's 101
    // frames, not at 16000 / 160 = 100.
    for (const Case c : {Case{0, 0}, Case{100, 0}, Case{160, 1}, Case{8000, 50}, Case{99999, 101}}) {
        const auto [mel, length] = extractor.features(window, c.validCount);
        EXPECT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 101}));
        EXPECT_EQ(length.value(0), c.expectedLength) << c.validCount;
        for (std::int64_t m = 0; m < 128; m += 17) {
            double sum = 0;
            for (std::int64_t t = 0; t < 101; ++t) {
                const double v = mel.valueAt({0, m, t});
                // Frames past the valid length must be exactly zero. A single valid frame is zero
                // as well, because the mean taken from it is the frame itself.
                if (t >= c.expectedLength || c.expectedLength == 1) EXPECT_EQ(v, 0.0) << c.validCount << " " << t;
                else sum += v;
            }
            if (c.expectedLength > 1) {
                EXPECT_NEAR(sum / static_cast<double>(c.expectedLength), 0.0, 1e-3);
            }
        }
    }
}

TEST(UnifiedWindowerTest, PlansWindowsAndTheFinalFlush) {
    UnifiedStreamingWindower w{UnifiedConfig::withChunk(13, 13)};
    // The first window needs its chunk and its look-ahead, 26 frames * 1280 = 33280 samples, so
    // one sample fewer gives no plan.
    EXPECT_FALSE(w.nextWindow(33279, false));
    EXPECT_EQ(w.nextWindow(33280, false), (UnifiedStreamingWindower::Plan{0, 33280, 0, 13}));
    // Asking again with the same total yields nothing: the next window waits for another 13 frames
    // of audio.
    EXPECT_FALSE(w.nextWindow(33280, false));
    // Audio ending where the last window ended: the final window still
    // re-encodes the tail to decode the held-back look-ahead.
    EXPECT_EQ(w.nextWindow(33280, true), (UnifiedStreamingWindower::Plan{0, 33280, 0, 0}));
    EXPECT_TRUE(w.finalFlushEmitted);
    // Once the final window has been planned, later audio opens no further one.
    EXPECT_FALSE(w.nextWindow(99999, true));

    UnifiedStreamingWindower big{UnifiedConfig::withChunk(13, 13)};
    big.consumedSamples = 990000;
    // A full window of 122880 samples back from 1000000 would begin at 877120, which is frame
    // 685.25. The expected start is the next frame boundary, 686 * 1280 = 878080, so the audio
    // still fits the window.
    const auto plan = big.nextWindow(1000000, true);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->startSample, 878080);
    EXPECT_EQ(plan->startFrame, 686);

    UnifiedStreamingWindower empty{UnifiedConfig::withChunk(13, 13)};
    // With no samples at all there is nothing to flush, and the flag stays unset even though the
    // call was marked final.
    EXPECT_FALSE(empty.nextWindow(0, true));
    EXPECT_FALSE(empty.finalFlushEmitted);
}

TEST(UnifiedBatchLayoutTest, WindowStarts) {
    const UnifiedBatchLayout layout{UnifiedConfig::withChunk(13, 13)};
    // The window is 187 whole frames of 1280 samples and the overlap 25, so starts lie 162 frames
    // or 207360 samples apart.
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    // A second window appears as soon as the total passes the first one's end: 239361 is one
    // sample beyond 239360. At 414720 a third start would fall exactly on the end of the audio,
    // and the second window already reaches 446720, so there are still two.
    for (const auto& c : {Case{0, {}}, Case{239000, {0}}, Case{240000, {0, 207360}}, Case{414720, {0, 207360}},
                          Case{239361, {0, 207360}}})
        EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
}

struct StreamingFixture : ::testing::Test {
    testsupport::TempDir dir;
    UnifiedConfig config = UnifiedConfig::withChunk(13, 13);
    // The same config names the encoder file and builds the engine. They must agree, because the
    // engine looks for the encoder under the name its own context and precision give.
    std::unique_ptr<StreamingUnifiedAsrManager> load(std::vector<speechtest::ScriptedToken> script) {
        speechtest::UnifiedFolderSpec spec;
        spec.encoderFile = UnifiedModelSet::streamingEncoderFile(UnifiedEncoderPrecision::int8, config);
        spec.script = std::move(script);
        speechtest::writeUnifiedFolder(dir / "m", spec);
        auto engine = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
        engine->loadModels(dir / "m");
        return engine;
    }
};

// A script mark reads as 1000 times the encoder call plus the local frame: 1020 is frame 20 of the
// second call. The mark 3003 is frame 3 of the fourth call, which is the first one after the reset
// below.
TEST_F(StreamingFixture, DecodesEachChunkOnceAndFlushesTheLookAheadAtFinish) {
    // Window 0 decodes local frames 0-12, window 1 frames 13-25 (both start
    // at sample 0); the final window decodes 26-38.
    auto engine = load({{3, 0}, {1020, 1}, {2030, 3}, {3003, 0, 0}});  // the encoder counts its calls across resets
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    // 49920 samples are 39 frames: enough for two windows of 13 decoded frames, with the last 13
    // held back as look-ahead until finish().
    engine->appendAudio(silence(33280 + 16640));
    engine->processBufferedAudio();
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
    EXPECT_EQ(engine->windower().decodedFrames, 26);

    EXPECT_EQ(engine->finish(), "hello world!");
    EXPECT_EQ(engine->windower().decodedFrames, 39);
    const auto timings = engine->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 3 * 0.08);
    // Both windows start at sample 0, so local frame 20 is also frame 20 of the stream, at 1.6 s.
    EXPECT_DOUBLE_EQ(timings[1].startTime, 20 * 0.08);
    EXPECT_FLOAT_EQ(timings[1].confidence, 0.75f);
    EXPECT_TRUE(engine->consumeTokenTimings().empty());

    // Finished: more audio is dropped with a log line, and nothing decodes.
    hubtest::LogCapture log;
    const auto kept = engine->keptSampleCount();
    engine->appendAudio(silence(200000));
    engine->appendAudio(silence(200000));
    EXPECT_EQ(engine->keptSampleCount(), kept);
    // Two appends were dropped, yet the line is logged once.
    EXPECT_EQ(log.startingWith("Dropping audio appended after finish").size(), 1u);
    engine->processBufferedAudio();
    // A repeated finish() returns the same transcript without decoding again; the offline engine
    // below returns an empty one instead.
    EXPECT_EQ(engine->finish(), "hello world!");

    engine->reset();
    EXPECT_EQ(engine->getPartialTranscript(), "");
    // The reset reopens the stream, so audio is accepted again and a first window needs the full
    // 33280 samples once more.
    engine->appendAudio(silence(33280));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->getPartialTranscript(), "hello");
}

TEST_F(StreamingFixture, TimingsOfOneFrameAndUnknownIds) {
    auto engine = load({{3, 0}, {3, 1}, {5, 50}});
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    engine->appendAudio(silence(33280));
    engine->processBufferedAudio();
    const auto timings = engine->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 2u);  // id 50 has no piece
    // The next token lies on the same frame 3, so the first one ends where it starts. The second
    // lasts one frame of 0.08 s, although the dropped id was emitted at frame 5.
    EXPECT_DOUBLE_EQ(timings[0].endTime, timings[0].startTime);
    EXPECT_DOUBLE_EQ(timings[1].endTime, timings[1].startTime + 0.08);
    // Both tokens come from one window, so the callback runs once with the joined text.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world"}));
    // The token timings were already taken above, and no word timings are left to hand out.
    const auto words = engine->consumeWordTimings();
    EXPECT_TRUE(words.empty());
}

TEST_F(StreamingFixture, FinishWithoutAudioAndBeforeLoading) {
    StreamingUnifiedAsrManager unloaded(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unloaded.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_THROW(unloaded.finish(), ASRError);
    EXPECT_THROW(unloaded.processBufferedAudio(), ASRError);

    // The script would emit "hello" on frame 0 of the first window, so the empty transcript shows
    // that no window was decoded.
    auto engine = load({{0, 0}});
    int calls = 0;
    engine->setPartialTranscriptCallback([&](const std::string&) { ++calls; });
    EXPECT_EQ(engine->finish(), "");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(engine->windower().finalFlushEmitted);
}

TEST_F(StreamingFixture, LoadingPicksTheEncoderFileAndComputeUnits) {
    EXPECT_EQ(UnifiedModelSet::streamingEncoderFile(UnifiedEncoderPrecision::int8, config),
              "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(UnifiedModelSet::streamingEncoderFile(UnifiedEncoderPrecision::fp16, config),
              "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
    // The int8 encoder goes by the plain variant name and fp16 carries a suffix; in the streaming
    // file names above it is int8 that is marked.
    EXPECT_EQ(UnifiedModelSet::offlineFlavour(UnifiedEncoderPrecision::fp16, config).hubVariant, "offline-fp16");
    EXPECT_EQ(UnifiedModelSet::offlineFlavour(UnifiedEncoderPrecision::int8, config).hubVariant, "offline");
    EXPECT_TRUE(UnifiedModelSet::offlineFlavour(UnifiedEncoderPrecision::int8, config).extraFiles.empty());
    using platform::ml::MLComputeUnits;
    struct Case {
        UnifiedEncoderPrecision precision;
        MLComputeUnits given, used;
    };
    // With int8, a request for all units is narrowed to CPU and neural engine, while a more
    // specific request is kept. With fp16 the request for all units stands.
    for (const Case c : {Case{UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
                         Case{UnifiedEncoderPrecision::int8, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine},
                         Case{UnifiedEncoderPrecision::fp16, MLComputeUnits::all, MLComputeUnits::all}})
        EXPECT_EQ(UnifiedModelSet::encoderConfiguration(c.precision, {c.given, false}).computeUnits, c.used);

    // A folder holding another context's encoder is not taken as present: the
    // download runs (refused here, offline), and the given configuration was
    // taken first.
    speechtest::UnifiedFolderSpec other;
    other.encoderFile = UnifiedModelSet::streamingEncoderFile(UnifiedEncoderPrecision::int8, UnifiedConfig::withChunk(7, 7));
    speechtest::writeUnifiedFolder(dir / "root" / UnifiedModelSet::folderName, other);
    // Offline mode is a global setting of the hub, so the old value is kept and put back for the
    // tests that follow.
    const bool wasOffline = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);
    hubtest::LogCapture log;
    StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_ANY_THROW(engine.loadModels(dir / "root", platform::ml::MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
    ModelHub::setOfflineMode(wasOffline);
    // The configuration is stored even though loading failed.
    EXPECT_EQ(engine.mlConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(log.startingWith("Downloading Parakeet Unified models to ").size(), 1u);
}

TEST(UnifiedOfflineTest, TranscribesWindowsAndMergesThem) {
    testsupport::TempDir dir;
    const auto config = UnifiedConfig::withChunk(13, 13);
    speechtest::UnifiedFolderSpec spec;
    spec.encoderFile = UnifiedModelSet::offlineEncoderFile(UnifiedEncoderPrecision::int8);
    // 1501 is 240000 / 160 + 1. The layout's 239360 samples are the 187 whole encoder frames that
    // fit in those 240000.
    spec.totalMelFrames = 1501;
    // Each window decodes from a fresh state: ordinals restart.
    spec.script = {{5, 0, 0}, {1030, 1, 0}};
    // The second window starts at frame 162, so its token on local frame 30 lies past the 25
    // overlapping frames, at frame 192 of the recording.
    speechtest::writeUnifiedFolder(dir / "m", spec);

    UnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_EQ(engine.logger().category(), "UnifiedOffline");
    EXPECT_FALSE(engine.hasMelExtractor());
    // Without models even empty audio is an error; after loading it gives an empty transcript.
    EXPECT_THROW(engine.transcribe(std::vector<float>{}), ASRError);
    engine.loadModels(dir / "m");
    EXPECT_EQ(engine.transcribe(std::vector<float>{}), "");

    std::vector<std::string> partials;
    engine.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    // This total is cut into two windows, starting at 0 and 207360. Processing the buffer decodes
    // neither visibly: text and callback come with finish().
    engine.appendAudio(silence(414720));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.getPartialTranscript(), "");
    EXPECT_EQ(engine.finish(), "hello world");
    EXPECT_EQ(engine.getPartialTranscript(), "hello world");
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world"}));
    // The first finish() used up the buffered audio, so a second one has nothing to transcribe and
    // also clears the partial transcript.
    EXPECT_EQ(engine.finish(), "");
    EXPECT_EQ(engine.getPartialTranscript(), "");
}

}  // namespace
