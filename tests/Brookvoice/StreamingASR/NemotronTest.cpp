// The English streaming recogniser on a tiny scripted folder, and its
// configuration reader.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/StreamingASR/StreamingNemotronAsrManager.h"
#include "tests/Brookvoice/support/TinyTransducerModels.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

using speechtest::silence;

// That is 2560 samples or 160 ms, so one encoder frame covers 80 ms, the 0.08 used in the timing
// checks.
constexpr std::int64_t chunk = 16 * 160;  // the tiny folder's chunk: two encoder frames

// Runs f and checks the kind of the ASRError, and its message only when a text is given. Any other
// exception type passes through and fails the test. FAIL returns from this helper alone, so the
// calling test carries on.
template <typename F>
void expectAsrError(F&& f, ASRError::Kind kind, const std::string& text = {}) {
    try {
        f();
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), kind);
        if (!text.empty()) {
            EXPECT_EQ(e.message(), text);
        }
    }
}

TEST(NemotronStreamingConfigTest, ReaderDefaultsAndBadValues) {
    const auto empty = NemotronStreamingConfig::fromJsonText("{}");
    EXPECT_EQ(empty.chunkMelFrames, 112);
    EXPECT_EQ(empty.chunkMs, 1120);
    EXPECT_EQ(empty.totalMelFrames, 121);
    EXPECT_EQ(empty.vocabSize, 1024);
    EXPECT_EQ(empty.blankIdx, 1024);
    EXPECT_EQ(empty.encoderDim, 1024);
    EXPECT_EQ(empty.decoderHidden, 640);
    EXPECT_EQ(empty.decoderLayers, 2);
    EXPECT_EQ(empty.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(empty.chunkSamples(), 17920);
    // A default-constructed configuration describes chunks of 2240 ms, twice the 112 * 160 = 17920
    // samples the reader assumes for missing keys. The two sets of defaults are not
    // interchangeable.
    EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);

    // Bad values are replaced one by one and do not reject the file. The string "560" is not a
    // number, so chunk_ms falls back to 1120; in the list only 1.5 is replaced by its default of
    // 1024, while the valid 8 and mel_features are kept.
    const auto bad = NemotronStreamingConfig::fromJsonText(
        R"({"chunk_ms": "560", "cache_time_shape": [1, 24, 1.5, 8], "mel_features": 80})");
    EXPECT_EQ(bad.chunkMs, 1120);
    EXPECT_EQ(bad.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(bad.melFeatures, 80);

    // An array is valid JSON but not an object, so it gets the reader's own message, unlike text
    // that cannot be parsed at all.
    expectAsrError([] { NemotronStreamingConfig::fromJsonText("[1, 2]"); }, ASRError::Kind::processingFailed,
                   "Invalid metadata.json format");
    EXPECT_ANY_THROW(NemotronStreamingConfig::fromJsonText("{not json"));
    EXPECT_ANY_THROW(NemotronStreamingConfig::from("/nonexistent/metadata.json"));
}

TEST(NemotronStreamingConfigTest, ChunkSizes) {
    EXPECT_FALSE(NemotronChunkSizes::fromRawValue(1000));
    EXPECT_EQ(NemotronChunkSizes::fromRawValue(560), NemotronChunkSize::ms560);
    EXPECT_EQ(NemotronChunkSizes::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(NemotronChunkSizes::allCases().front(), NemotronChunkSize::ms2240);
    // Without a requested size the folder of the 2240 ms model is used.
    EXPECT_EQ(StreamingNemotronAsrManager::modelFolder("/m", std::nullopt), fs::path("/m/nemotron-streaming/2240ms"));
    EXPECT_EQ(StreamingNemotronAsrManager::modelFolder("/m", NemotronChunkSize::ms1120),
              fs::path("/m/nemotron-streaming/1120ms"));
}

TEST(NemotronStreamingTest, DecodesChunksWithEitherPackaging) {
    for (bool fused : {false, true}) {
        testsupport::TempDir dir;
        speechtest::EnglishFolderSpec spec;
        spec.decoderJoint = fused;
        // Script frames count from the start of the stream. With two frames in a chunk, frame 3 is
        // the second frame of chunk 1.
        spec.script = {{0, 0}, {3, 1}};  // chunk 0 frame 0, chunk 1 frame 1
        speechtest::writeEnglishFolder(dir / "m", spec);
        StreamingNemotronAsrManager engine;
        engine.loadModels(dir / "m");
        EXPECT_EQ(engine.usesFusedDecoder(), fused);
        std::vector<std::string> partials;
        engine.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });

        // One and a half chunks: the first is decoded and the remaining half waits, so "world"
        // cannot appear yet.
        engine.process(silence(chunk * 3 / 2));
        EXPECT_EQ(engine.bufferedSampleCount(), static_cast<std::size_t>(chunk / 2));
        EXPECT_EQ(partials, (std::vector<std::string>{"hello"}));

        // finish pads the waiting half to a full chunk, which makes frame 3 available and yields
        // the second token.
        const auto [text, timings] = engine.finishWithTokenTimings();
        EXPECT_EQ(text, "hello world");
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_EQ(timings[0].token, "\xE2\x96\x81hello");
        // A token lasts one encoder frame: frame 3 runs from 0.24 to 0.32 seconds.
        EXPECT_DOUBLE_EQ(timings[1].startTime, 3 * 0.08);
        EXPECT_DOUBLE_EQ(timings[1].endTime, 4 * 0.08);
        EXPECT_EQ(partials.back(), "hello world");
        // finish clears the transcript after the callback has received the final text.
        EXPECT_EQ(engine.getPartialTranscript(), "");

        // A second finish hands out nothing.
        EXPECT_EQ(engine.finish(), "");
        // The second finish also replaces the stored timings, so those of the previous utterance
        // must be read before it.
        EXPECT_TRUE(engine.lastFinishTokenTimings().empty());

        // A reset keeps the callback; cleanup then load gives a working engine.
        engine.reset();
        partials.clear();
        engine.process(silence(chunk));
        EXPECT_EQ(partials, (std::vector<std::string>{"hello"}));
        engine.cleanup();
        // The call is refused even though no complete chunk is waiting, so the check for loaded
        // models comes before the look at the buffer.
        expectAsrError([&] { engine.processBufferedAudio(); }, ASRError::Kind::notInitialized);
        engine.loadModels(dir / "m");
        engine.process(silence(2 * chunk));
        EXPECT_EQ(engine.finish(), "hello world");
    }
}

TEST(NemotronStreamingTest, AFrameEmitsAtMostTenTokens) {
    testsupport::TempDir dir;
    speechtest::EnglishFolderSpec spec;
    // Offers twelve tokens, all on frame 0. The limit ends the loop after ten and decoding moves
    // on, so a model that never predicts blank cannot hold it on one frame.
    for (int i = 0; i < 12; ++i) spec.script.push_back({0, 8});
    speechtest::writeEnglishFolder(dir / "m", spec);
    StreamingNemotronAsrManager engine;
    engine.loadModels(dir / "m");
    engine.process(silence(chunk));
    const auto timings = engine.getTokenTimings();
    EXPECT_EQ(timings.size(), 10u);
    for (const auto& t : timings) EXPECT_EQ(t.startTime, 0.0);
}

TEST(NemotronStreamingTest, NamesStatesAndRefusalsBeforeLoading) {
    testsupport::TempDir dir;
    StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
    // The name comes from the configuration, which stays at its 2240 ms default until metadata is
    // loaded. The requested ms560 does not show before then.
    EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(engine.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    expectAsrError([&] { engine.process(silence(chunk)); }, ASRError::Kind::notInitialized);
    expectAsrError([&] { engine.finish(); }, ASRError::Kind::notInitialized);

    speechtest::EnglishFolderSpec spec;
    spec.chunkMs = 560;
    speechtest::writeEnglishFolder(dir / "m", spec);
    engine.loadModels(dir / "m");
    EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (560ms)");
    // Runs three chunks first, so that the caches and decoder state have been used before they are
    // reset.
    engine.process(silence(3 * chunk));
    engine.resetStates();
    // A fresh cache has length 1, not 0.
    EXPECT_EQ(engine.cacheLength(), 1);
    EXPECT_EQ(engine.hiddenStateShape(), (std::vector<std::int64_t>{1, 1, 4}));
    for (double v : engine.hiddenState()) EXPECT_EQ(v, 0.0);
    // Decoding starts from the blank index of the loaded configuration, not from a fixed id.
    EXPECT_EQ(engine.lastToken(), engine.config().blankIdx);

    // A folder without metadata keeps the configuration already read.
    spec.metadata = false;
    speechtest::writeEnglishFolder(dir / "n", spec);
    engine.loadModels(dir / "n");
    EXPECT_EQ(engine.config().chunkMs, 560);
}

// Loading runs the encoder once and throws when its output is entirely zero. The check comes after
// the models are stored, so a caller that catches this error can still decode with the same
// manager.
TEST(NemotronStreamingTest, AnEncoderThatComputesNothingFailsTheLoad) {
    testsupport::TempDir dir;
    speechtest::EnglishFolderSpec spec;
    spec.allZeroEncoder = true;
    speechtest::writeEnglishFolder(dir / "m", spec);
    StreamingNemotronAsrManager engine;
    try {
        engine.loadModels(dir / "m");
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::encoderInstantiationFailed);
        EXPECT_NE(e.message().find("all-zero output on a load-time probe"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("ANE"), std::string::npos) << e.what();
    }
    // The models stay loaded.
    EXPECT_NO_THROW(engine.process(silence(chunk)));
    // A missing joint model, by contrast, makes the load itself fail. A new manager is used
    // because the first one already holds its models.
    fs::remove_all(dir / "m" / "joint.mlmodelc");
    StreamingNemotronAsrManager other;
    EXPECT_ANY_THROW(other.loadModels(dir / "m"));
}

}  // namespace
