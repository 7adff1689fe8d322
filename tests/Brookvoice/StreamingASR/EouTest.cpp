// The end-of-utterance recogniser and its decoder on tiny scripted models:
// tokens, times, debounce, finishing, loading and the shared helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/Brookvoice/support/TinyStreamingModels.h"
#include "tests/Brookvoice/support/TinyTransducerModels.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

using speechtest::silence;

// Copies the window geometry of the chosen size into the folder description, so that the tiny
// models accept the shapes the manager feeds them. Tests then add their own script and
// end-of-utterance frames to the result.
speechtest::EouFolderSpec specFor(StreamingChunkSize size) {
    const auto& i = info(size);
    speechtest::EouFolderSpec spec;
    spec.melFrames = i.melFrames;
    spec.preCacheSize = i.preCacheSize;
    spec.validOutputLen = i.validOutputLen;
    return spec;
}

// Audio for `chunks` whole windows.
std::int64_t samplesFor(StreamingChunkSize size, std::int64_t chunks) {
    // Only the first window needs its full length; each later one adds a shift, because windows
    // overlap. For ms160, six windows take 2560 + 5 * 1280 = 8960 samples.
    return info(size).chunkSamples + (chunks - 1) * info(size).shiftSamples;
}

TEST(StreamingAsrUtilsTest, FinalChunkIsPaddedOrTruncatedToOneWindow) {
    struct Case {
        std::size_t buffered;
        bool processed;
    };
    // The cases are an empty buffer, which makes no call, one sample that is padded, an exact
    // window, and 6000 samples, of which the last 3440 are dropped.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2560, true}, Case{6000, true}}) {
        std::vector<float> buffer(c.buffered, 1.0f);
        std::vector<std::vector<float>> calls;
        const bool result = StreamingAsrUtils::processRemainingAudio(
            buffer, 2560, [&](std::span<const float> s) { calls.emplace_back(s.begin(), s.end()); });
        EXPECT_EQ(result, c.processed) << c.buffered;
        // The buffer is emptied even when it held more than one window, so the surplus is not
        // decoded later.
        EXPECT_TRUE(buffer.empty());
        ASSERT_EQ(calls.size(), c.processed ? 1u : 0u);
        if (!c.processed) continue;
        ASSERT_EQ(calls[0].size(), 2560u);
        const auto ones = std::min<std::size_t>(c.buffered, 2560);
        EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), 1.0f), static_cast<std::ptrdiff_t>(ones));
        // Together with the count this shows that the audio comes first and the padding after it:
        // for one sample, index 0 holds the only 1.0.
        EXPECT_EQ(calls[0][ones - 1], 1.0f);
    }
}

// The buffer is padded in place before the callback runs and cleared only after it returns. When
// the callback throws, the 10 samples therefore remain as a padded window of 64.
TEST(StreamingAsrUtilsTest, FailedFinalChunkKeepsThePaddedBuffer) {
    std::vector<float> buffer(10, 1.0f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                     buffer, 64, [](std::span<const float>) { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    EXPECT_EQ(buffer.size(), 64u);
}

TEST(StreamingAsrUtilsTest, TokenTextJoinsPiecesAndSkipsUnknownIds) {
    testsupport::TempDir dir;
    const auto path = dir.write("vocab.json", speechtest::vocabularyJson(speechtest::testVocabulary()));
    const Tokenizer tokenizer(path);
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, tokenizer), "");
    // Id 99 is not in the vocabulary and adds nothing. The word-start marker of a piece becomes a
    // space, and the one in front of the first word is dropped, while "!" has no marker and
    // attaches to "hello".
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 3, 99, 1}, tokenizer), "hello! world");
}

// Encoder output [1, 4, frames] marking frame t with t.
MLMultiArray markedFrames(std::int64_t frames) {
    MLMultiArray a({1, 4, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) a.setValueAt({0, 0, t}, static_cast<double>(t));
    return a;
}

struct DecoderModels {
    std::shared_ptr<InferenceModel> decoder, joint, fused;
};

// Writes the folder and loads its models. The fused model stays null unless the spec asks for it,
// which makes the decoder take the path with separate decoder and joint models.
DecoderModels decoderModels(const fs::path& dir, const speechtest::EouFolderSpec& spec) {
    speechtest::writeEouFolder(dir, spec);
    DecoderModels m{InferenceModel::load(dir / "decoder.mlmodelc"), InferenceModel::load(dir / "joint_decision.mlmodelc"),
                    nullptr};
    if (spec.fused) m.fused = InferenceModel::load(dir / "decoder_joint_decision_fused.mlmodelc");
    return m;
}

TEST(RnntDecoderTest, DecodesFramesWithSymbolLimitSlicingAndEndOfUtterance) {
    testsupport::TempDir dir;
    auto spec = specFor(StreamingChunkSize::ms160);
    // Frame 1: three tokens offered, two taken. Frame 3: end of utterance.
    spec.script = {{1, 5}, {1, 6}, {1, 7, 2}, {4, 8, 2}};
    spec.eouFrames = {3};
    spec.decoderSteps = 2;  // the prediction output's last position is the real one
    // Both packagings have to give the same tokens, frames and carried state, so the whole
    // sequence runs once for each.
    for (bool fused : {false, true}) {
        spec.fused = fused;
        auto models = decoderModels(dir / (fused ? "f" : "r"), spec);
        RnntDecoder decoder(models.decoder, models.joint, models.fused);
        EXPECT_EQ(RnntDecoder::blankId, 1026);

        // Nothing to decode: no call, no state change.
        EXPECT_EQ(decoder.decodeWithEOU(markedFrames(6), 0, 0, 0), RnntDecoder::DecodeResult{});
        // Starting at frame 6 of 6 leaves no frame to decode, just as the valid length of 0 does
        // above.
        EXPECT_EQ(decoder.decodeWithEOU(markedFrames(6), 0, 6), RnntDecoder::DecodeResult{});

        // Decoding starts at frame 1 and stops at frame 3, where the end of utterance is met.
        // Token 8 on frame 4 is thus not reached in this call, although the given length of 100
        // would allow it.
        auto result = decoder.decodeWithEOU(markedFrames(6), 0, 1, 100);
        EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{5, 6})) << fused;
        // Frame numbers count from the start of the encoder output, not from the first decoded
        // frame.
        EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{1, 1}));
        EXPECT_TRUE(result.eouDetected);
        // The end-of-utterance symbol does not replace the last real token, so the next prediction
        // still continues from 6.
        EXPECT_EQ(decoder.lastToken(), 6);

        // The state carried over: the next call continues at ordinal 2.
        result = decoder.decodeWithEOU(markedFrames(6), 0, 4);
        EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{8}));
        EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{4}));
        // The flag belongs to one call: this one starts after frame 3 and does not inherit the
        // earlier detection.
        EXPECT_FALSE(result.eouDetected);

        decoder.resetState();
        EXPECT_EQ(decoder.lastToken(), RnntDecoder::blankId);
        // Besides the last token, the reset has to clear the recurrent state; otherwise the next
        // stream would be predicted from the previous one.
        EXPECT_EQ(decoder.hState().value(0), 0.0);
    }
}

TEST(RnntDecoderTest, ZeroStateThatCannotBeMadeIsAClearError) {
    try {
        RnntDecoder::makeZeroState(-1, 640);
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
        // The message carries the complete shape, including the batch size of 1 that the function
        // puts between its two arguments.
        EXPECT_NE(std::string(e.what()).find("zero state [-1, 1, 640]"), std::string::npos) << e.what();
    }
}

// The joint model loads and takes the usual inputs but offers only an output called "other". The
// decoder accepts it at construction, and the error appears when the first frame is decoded and
// token_id is looked up.
TEST(RnntDecoderTest, MissingModelOutputIsNamed) {
    testsupport::TempDir dir;
    speechtest::TinyModel joint;
    joint.inputs = {{"encoder_step", "float32", {1, 4, 1}}, {"decoder_step", "float32", {1, 640, 1}}};
    joint.outputs = {{"other", "int32", {1}}};
    joint.body = "return {\"other\": torch.zeros(1).int()}";
    auto models = decoderModels(dir.path(), specFor(StreamingChunkSize::ms160));
    RnntDecoder decoder(models.decoder, InferenceModel::load(joint.write(dir / "bad.mlmodelc")));
    try {
        decoder.decodeWithEOU(markedFrames(2));
        FAIL() << "expected an error";
    } catch (const RnntDecoderError& e) {
        EXPECT_STREQ(e.what(), "RNNT decoder missing expected output: token_id");
    }
}

struct EouFixture : ::testing::Test {
    testsupport::TempDir dir;
    // Writes the models to the folder "m" and returns a manager that has loaded them. Later calls
    // in the same test write to the same folder, so files from an earlier spec can remain there
    // unless the test removes them. The debounce is in milliseconds.
    std::unique_ptr<StreamingEouAsrManager> load(StreamingChunkSize size, const speechtest::EouFolderSpec& spec,
                                                 std::int64_t debounce = 1280) {
        speechtest::writeEouFolder(dir / "m", spec);
        auto engine = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, size, debounce);
        engine->loadModels(dir / "m");
        return engine;
    }
};

TEST_F(EouFixture, TokensTimesAndTextAccumulateUntilFinish) {
    auto spec = specFor(StreamingChunkSize::ms160);
    spec.script = {{10, 0}, {11, 1}, {12, 3}};  // chunk 5 frames 0 and 1, chunk 6 frame 0
    auto engine = load(StreamingChunkSize::ms160, spec);
    std::vector<std::string> partials;
    engine->setPartialCallback([&](const std::string& t) { partials.push_back(t); });

    // The 2000 samples are fewer than the 2560 of a window, so they are only stored and no model
    // output exists yet.
    EXPECT_EQ(engine->process(silence(2000)), "");  // less than one window
    EXPECT_TRUE(engine->getTokenTimestampsMs().empty());
    EXPECT_EQ(engine->bufferedSampleCount(), 2000u);
    engine->appendAudio(silence(samplesFor(StreamingChunkSize::ms160, 6) - 2000));
    engine->processBufferedAudio();
    // Six windows each consumed a shift of 1280 samples, which leaves 8960 - 6 * 1280 = 1280.
    EXPECT_EQ(engine->bufferedSampleCount(), 1280u);  // windows overlap by 1280
    // A window advances 80 ms and yields two frames, so a frame lasts 40 ms: frame 10 is at 400 ms
    // and frame 11 at 440 ms.
    EXPECT_EQ(engine->getTokenTimestampsMs(), (std::vector<std::int64_t>{400, 440}));
    EXPECT_EQ(engine->getRawTokenStrings(), (std::vector<std::string>{"\xE2\x96\x81hello", "\xE2\x96\x81world"}));
    // Both tokens came from one window and are reported in a single call. The five windows without
    // tokens made no call.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world"}));
    EXPECT_EQ(engine->getPartialTranscript(), "hello world");

    // The tail is padded to a window: chunk 6 gives "!".
    EXPECT_EQ(engine->finish(), "hello world!");
    EXPECT_EQ(engine->bufferedSampleCount(), 0u);
    // finish() hands the text out and clears the tokens, which is why the second finish returns an
    // empty text and not the same one again.
    EXPECT_TRUE(engine->getTokenTimestampsMs().empty());
    EXPECT_EQ(engine->finish(), "");
    EXPECT_EQ(partials.back(), "hello world!");

    // A reset starts the stream again and keeps the callback.
    engine->reset();
    partials.clear();
    // The script is tied to frame numbers counted from the start of the stream, so "hello world"
    // reappears only if the reset also returned the encoder caches and the decoder state to their
    // starting values.
    engine->process(silence(samplesFor(StreamingChunkSize::ms160, 6)));
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world"}));
}

TEST_F(EouFixture, EndOfUtteranceIsConfirmedAfterTheDebounce) {
    struct Case {
        StreamingChunkSize size;
        std::int64_t confirmingChunk;  // 0-based
    };
    // The first window makes the end of utterance a candidate, and it is confirmed once 1280 ms
    // have passed. A ms160 window advances 80 ms, so this takes 1280 / 80 = 16 further windows; a
    // ms1280 window needs just one.
    for (const Case c : {Case{StreamingChunkSize::ms160, 16}, Case{StreamingChunkSize::ms320, 4},
                         Case{StreamingChunkSize::ms1280, 1}}) {
        auto spec = specFor(c.size);
        // Marks the first frame of 20 windows. The longest case confirms in window 16 and then
        // decodes two more, up to window 18, so the marks do not run out.
        for (std::int64_t k = 0; k < 20; ++k) spec.eouFrames.push_back(k * spec.validOutputLen);
        auto engine = load(c.size, spec);
        std::vector<std::string> eous;
        engine->setEouCallback([&](const std::string& t) { eous.push_back(t); });
        // Feeds the windows before the confirming one. A single further shift then completes the
        // deciding window, which pins the change to exactly that window.
        engine->process(silence(samplesFor(c.size, c.confirmingChunk)));
        EXPECT_FALSE(engine->eouDetected()) << info(c.size).durationMs;
        engine->process(silence(info(c.size).shiftSamples));
        EXPECT_TRUE(engine->eouDetected()) << info(c.size).durationMs;
        // No tokens are scripted, so the callback receives an empty transcript. It is called even
        // so.
        EXPECT_EQ(eous, (std::vector<std::string>{""}));
        // The time is the end of the confirming window counted in shifts. For ms160 that is 17 *
        // 1280 * 1000 / 16000 = 1360 ms.
        const std::int64_t expectedMs = (c.confirmingChunk + 1) * info(c.size).shiftSamples * 1000 / 16000;
        EXPECT_EQ(engine->getEouTimestampsMs(), (std::vector<std::int64_t>{expectedMs}));
        // Latched: more qualifying windows report nothing more.
        engine->process(silence(2 * info(c.size).shiftSamples));
        EXPECT_EQ(eous.size(), 1u);
        EXPECT_EQ(engine->getEouTimestampsMs().size(), 1u);
        engine->reset();
        EXPECT_FALSE(engine->eouDetected());
        EXPECT_TRUE(engine->getEouTimestampsMs().empty());
    }
}

TEST_F(EouFixture, TokensInTheEndingWindowOrZeroDebounceChangeTheDecision) {
    auto spec = specFor(StreamingChunkSize::ms1280);
    spec.script = {{16, 4}};  // chunk 1 emits a token, then meets end of utterance
    // With 16 frames in a window, the marks fall in windows 0, 1, 2 and 3. In window 1 the token
    // on frame 16 comes before the mark on frame 17.
    spec.eouFrames = {0, 17, 32, 48};
    {
        auto engine = load(StreamingChunkSize::ms1280, spec);
        engine->process(silence(2 * 20480));
        // Window 0 had set a candidate that window 1 would have confirmed after 1280 ms. The token
        // shows that speech went on, so the candidate is dropped.
        EXPECT_FALSE(engine->eouDetected());
        EXPECT_EQ(engine->getPartialTranscript(), "good");
        engine->process(silence(20480));  // candidate again at chunk 2
        EXPECT_FALSE(engine->eouDetected());
        engine->process(silence(20480));
        EXPECT_TRUE(engine->eouDetected());
        // The candidate from window 2 is confirmed by window 3, whose end is at 4 * 1280 = 5120
        // ms.
        EXPECT_EQ(engine->getEouTimestampsMs(), (std::vector<std::int64_t>{5120}));
    }
    // Without a debounce the first window with a mark is confirmed at once, at its end of 1280 ms,
    // before the token in window 1 could prevent it.
    auto engine = load(StreamingChunkSize::ms1280, spec, 0);
    engine->process(silence(20480));
    EXPECT_TRUE(engine->eouDetected());
    EXPECT_EQ(engine->getEouTimestampsMs(), (std::vector<std::int64_t>{1280}));
}

TEST_F(EouFixture, DecodingBeforeLoadingFailsAndKeepsThePaddedWindow) {
    StreamingEouAsrManager engine;
    EXPECT_EQ(engine.displayName(), "Parakeet EOU 120M (160ms)");
    // With nothing buffered, finish() returns before it needs a model, so it does not fail here.
    EXPECT_EQ(engine.finish(), "");
    engine.appendAudio(silence(100));
    try {
        engine.finish();
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
    // The 100 samples were padded to one window before decoding failed, and the buffer is cleared
    // only after success.
    EXPECT_EQ(engine.bufferedSampleCount(), 2560u);
}

TEST_F(EouFixture, MissingEncoderOutputAndMissingFilesAreClearErrors) {
    auto spec = specFor(StreamingChunkSize::ms160);
    // The encoder loads but lacks its encoded output, so the failure shows up while decoding and
    // not while loading.
    spec.omitEncodedOutput = true;
    auto engine = load(StreamingChunkSize::ms160, spec);
    try {
        engine->process(silence(2560));
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Missing encoder output");
    }
    EXPECT_EQ(engine->bufferedSampleCount(), 2560u);  // the failed window stays

    fs::remove_all(dir / "m" / "joint_decision.mlmodelc");
    StreamingEouAsrManager other;
    EXPECT_ANY_THROW(other.loadModels(dir / "m"));
    speechtest::writeEouFolder(dir / "n", specFor(StreamingChunkSize::ms160));
    // Replaces the vocabulary with an unclosed JSON array. The temporary stream closes at the end
    // of the statement, so the text is on disk before loadModels reads it.
    std::ofstream(dir / "n" / "vocab.json") << "[1, 2";
    EXPECT_ANY_THROW(other.loadModels(dir / "n"));
}

TEST_F(EouFixture, FusedDecoderIsUsedOnlyWhenAskedForAndPresent) {
    auto spec = specFor(StreamingChunkSize::ms160);
    spec.script = {{0, 8}, {1, 9}};
    struct Case {
        std::optional<std::string> variable;
        bool fusedFile;
        bool expectFused;
        bool expectWarning;
    };
    // Only the exact value "1" asks for the fused model; "true" does not. Asking for it without
    // the file gives a warning and falls back to the separate models.
    for (const Case& c : {Case{"1", true, true, false}, Case{"1", false, false, true}, Case{"true", true, false, false},
                         Case{std::nullopt, true, false, false}}) {
        platform::Environment::Map env;
        if (c.variable) env["BROOK_EOU_FUSED"] = *c.variable;
        platform::Environment::Scope scope(env);
        hubtest::LogCapture log;
        spec.fused = c.fusedFile;
        // Without this, the fused model written for the first case would still be there in the
        // second, which needs it to be absent.
        fs::remove_all(dir / "m");
        auto engine = load(StreamingChunkSize::ms160, spec);
        EXPECT_EQ(engine->usesFusedDecoder(), c.expectFused);
        EXPECT_EQ(log.startingWith("BROOK_EOU_FUSED=1 set but").size(), c.expectWarning ? 1u : 0u);
        engine->process(silence(2560));
        // The transcript is the same on both paths, so the choice of decoder affects only how it
        // is computed.
        EXPECT_EQ(engine->finish(), "one two");
    }
}

TEST_F(EouFixture, NamesFoldersAndStartingValues) {
    platform::Environment::Scope scope(platform::Environment::Map{{"XDG_DATA_HOME", "/data"}});
    StreamingEouAsrManager engine(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms320);
    // The name shows 630ms although the size is ms320 and its folder is called 320ms, so the label
    // cannot be used to build the path.
    EXPECT_EQ(engine.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(StreamingEouAsrManager::defaultBaseFolder() / StreamingEouAsrManager::repo(StreamingChunkSize::ms320).folderName(),
              fs::path("/data/Brookvoice/Models/parakeet-eou-streaming/parakeet-eou-streaming/320ms"));
    EXPECT_EQ(engine.logger().category(), "StreamingEOU");
    EXPECT_EQ(engine.melProcessor().sampleRate(), 16000);
    EXPECT_EQ(engine.melProcessor().nFFT(), 512);
    EXPECT_EQ(engine.melProcessor().winLength(), 400);
    EXPECT_EQ(engine.melProcessor().hopLength(), 160);
    EXPECT_EQ(engine.melProcessor().nMels(), 128);
    EXPECT_EQ(engine.melProcessor().padTo(), 1);
    EXPECT_EQ(engine.melProcessor().preemph(), 0.97f);
    EXPECT_EQ(engine.melProcessor().logFloor(), 5.9604645e-08f);  // 2^-24, added before the logarithm
    EXPECT_EQ(engine.melProcessor().logFloorMode(), AudioMelSpectrogram::LogFloorMode::additive);
    EXPECT_FALSE(engine.melProcessor().windowPeriodic());

    engine.injectSilence(0.5);
    engine.injectSilence(-1);
    // Half a second adds 0.5 * 16000 = 8000 samples. Negative and NaN durations add nothing; NaN
    // must be caught before the conversion to a sample count, which C++ leaves undefined for it.
    engine.injectSilence(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine.bufferedSampleCount(), 8000u);
}

TEST_F(EouFixture, DebugFeaturesAreDumpedAsJson) {
    speechtest::writeEouFolder(dir / "m", specFor(StreamingChunkSize::ms160));
    // The last argument turns on the collection of mel features, which saveDebugFeatures writes
    // out later.
    StreamingEouAsrManager engine(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280, true);
    engine.loadModels(dir / "m");
    engine.process(silence(2560));
    engine.saveDebugFeatures(dir / "features.json");
    const auto json = nlohmann::json::parse(testsupport::readText(dir / "features.json"));
    // 2560 samples at a hop of 160 give 2560 / 160 + 1 = 17 frames of 128 values, stored as one
    // flat list.
    EXPECT_EQ(json["count"], 128 * 17);
    EXPECT_EQ(json["mel_features"].size(), 128u * 17u);
}

}  // namespace
