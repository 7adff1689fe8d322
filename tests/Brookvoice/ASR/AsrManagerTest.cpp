/*
 * Runs the recognition manager end to end on a tiny scripted model bundle, where tokens appear at
 * chosen encoder frames and text and times can be worked out by hand. Audio goes in as samples, a
 * buffer or a file; short input is decoded in one window with the caller's decoder state, longer
 * input in overlapping windows that are joined and reported through a progress stream. The other
 * tests call single steps directly, such as timing, confidence, alignment and duplicate removal.
 * One frame is 1280 samples, or 0.08 s at 16 kHz, and most expected numbers follow from that.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Foundation/MLArrayCache.h"
#include "TinyAsrBundle.h"
#include "platform/env/Environment.h"
#include "platform/fs/PrivateTemp.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using asrtest::JointMode;
using asrtest::M;
using asrtest::ScriptedToken;

namespace {

// Hel lo world at frames 10, 11 and 20.
asrtest::BundleSpec helloWorld() {
    asrtest::BundleSpec spec;
    // Each entry is frame, token id, duration in frames and confidence. The duration of 2 on the
    // last token is what makes "world" end two frames after it starts.
    spec.script = {{10, 5, 1, 0.9f}, {11, 6, 1, 0.7f}, {20, 7, 2, 0.8f}};
    // Id 8 is in the vocabulary but not in the script, so it never shows up in a transcription; it
    // serves the direct token-to-text check.
    spec.vocabulary = {{5, M + "Hel"}, {6, "lo"}, {7, M + "world"}, {8, "x\n"}};
    return spec;
}

void writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    const auto bytes = AudioWAV::data(samples, 16000, false);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anyone reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Reads until the stream reports its end. A stream that finished with an error throws from next(),
// and that exception passes through to the caller.
std::vector<double> drain(ProgressStream stream) {
    std::vector<double> values;
    while (auto v = stream.next()) values.push_back(*v);
    return values;
}

std::size_t streamingFileCount() {
    std::size_t count = 0;
    std::error_code ec;
    // With the error code overload a missing directory gives an empty range, so the count is 0
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(platform::PrivateTemp::directory(), ec))
        if (entry.path().filename().string().starts_with("brookvoice-streaming-")) ++count;
    return count;
}

class AsrManagerTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Writes the bundle under this test's own folder on each call, then builds a manager on it.
    // Calling it twice in one test reuses the same models folder.
    std::shared_ptr<AsrManager> manager(const asrtest::BundleSpec& spec, ASRConfig config = ASRConfig()) {
        return AsrManager::create(config, asrtest::makeBundle(dir.path() / "models", spec));
    }
};

TEST_F(AsrManagerTest, SingleWindowGivesTextTimingsAndConfidence) {
    auto asr = manager(helloWorld());
    // The state is built for two decoder layers, the number this bundle's version reports.
    TdtDecoderState state(2);
    const auto result = asr->transcribe(asrtest::clockAudio(48000), state);
    EXPECT_EQ(result.text, "Hello world");
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    EXPECT_NEAR(result.confidence, (0.9f + 0.7f + 0.8f) / 3, 1e-6);
    ASSERT_TRUE(result.tokenTimings.has_value());
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    const auto& t = *result.tokenTimings;
    // One frame of emission delay; durations give the ends.
    EXPECT_EQ(t[0].token, " Hel");
    // The token was emitted at frame 10. Less one frame of delay that is 9 * 0.08 = 0.72, and its
    // duration of one frame puts the end at 0.80. Likewise the third token runs from (20 - 1) *
    // 0.08 = 1.52 to 21 * 0.08 = 1.68.
    EXPECT_NEAR(t[0].startTime, 0.72, 1e-9);
    EXPECT_NEAR(t[0].endTime, 0.80, 1e-9);
    EXPECT_NEAR(t[2].startTime, 1.52, 1e-9);
    EXPECT_NEAR(t[2].endTime, 1.68, 1e-9);
    const auto words = buildWordTimings(t);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "Hello");
    // The caller's state carries the decoder on.
    EXPECT_EQ(state.lastToken, 7);
}

TEST_F(AsrManagerTest, RefusesMissingModelsAndTooShortAudio) {
    TdtDecoderState state(2);
    // A manager without models still answers with a layer count, so callers can size a decoder
    // state before loading; a worker clone, by contrast, needs models and comes back null.
    auto empty = AsrManager::create();
    EXPECT_FALSE(empty->isAvailable());
    EXPECT_EQ(empty->decoderLayerCount(), 2);
    EXPECT_EQ(empty->makeWorkerClone(), nullptr);
    try {
        empty->transcribe(std::vector<float>(16000, 0.0f), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }

    auto asr = manager(helloWorld());
    try {
        // The lower limit is 300 ms, which is 4800 samples at 16 kHz. 4799 is refused and 4800 is
        // accepted, so the bound itself is valid.
        asr->transcribe(asrtest::clockAudio(4799), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
    }
    const auto shortest = asr->transcribe(asrtest::clockAudio(4800), state);
    EXPECT_DOUBLE_EQ(shortest.duration, 0.3);
}

TEST_F(AsrManagerTest, CleanupDropsModelsButKeepsTheVocabularyAndClonesShareModels) {
    auto asr = manager(helloWorld());
    auto clone = asr->makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    // Comparing the pointers shows that a clone shares the loaded models instead of loading them
    // again.
    EXPECT_EQ(clone->asrModels()->decoder, asr->asrModels()->decoder);
    asr->cleanup();
    EXPECT_FALSE(asr->isAvailable());
    // The vocabulary outlives cleanup. The unknown id 99 is dropped from the text, and the
    // trailing newline is kept rather than trimmed.
    EXPECT_EQ(asr->convertTokensToText({5, 6, 99, 8}), "Hellox\n");
    EXPECT_EQ(asr->convertTokensToText({}), "");
    // The clone holds its own references, so cleaning up the original must not take the models
    // away from running workers.
    EXPECT_TRUE(clone->isAvailable());
}

TEST_F(AsrManagerTest, TokenTimingsFollowTheEmissionDelaySetting) {
    auto asr = manager(helloWorld());
    // One manager serves all the delays, which works only because the setting is read at each call
    // and not stored when the manager is created.
    auto first = [&](std::optional<std::string> delay) {
        platform::Environment::Map env;
        if (delay) env["TDT_EMISSION_DELAY_FRAMES"] = *delay;
        platform::Environment::Scope scope(env);
        return asr->createTokenTimings({5, 6}, {10, 12}, {0.5f, 0.5f}, {});
    };
    // No durations are given, so a token ends where the next one starts: frame 12 less 1 is 11, or
    // 0.88 s. The last token has no successor and gets one frame, 0.88 to 0.96.
    auto timings = first(std::nullopt);
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].startTime, 0.72, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
    EXPECT_NEAR(first("0")[0].startTime, 0.80, 1e-9);
    EXPECT_NEAR(first("+2")[0].startTime, 0.64, 1e-9);
    // Text that isn't a number falls back to the default delay of one frame, while a leading plus
    // sign is accepted, as in "+2".
    EXPECT_NEAR(first("soon")[0].startTime, 0.72, 1e-9);
    // Huge delays are bounded instead of overflowing the frame arithmetic.
    EXPECT_EQ(AsrManager::emissionDelayFrames(), 1);
    // The lowest 64-bit value, a number too large for 64 bits and the highest 64-bit value. The
    // bound matters because the delay is later combined with a frame index, here itself a hugely
    // negative one.
    for (const char* huge : {"-9223372036854775808", "99999999999999999999999", "9223372036854775807"}) {
        platform::Environment::Scope scope(platform::Environment::Map{{"TDT_EMISSION_DELAY_FRAMES", huge}});
        EXPECT_LE(std::llabs(AsrManager::emissionDelayFrames()), AsrManager::maxEmissionDelayFrames);
        const auto t = asr->createTokenTimings({5}, {std::numeric_limits<std::int64_t>::min() / 2}, {0.5f}, {3});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_GE(t[0].startTime, 0.0);
        EXPECT_GT(t[0].endTime, t[0].startTime);
    }

    // Mismatched lists, short durations and unknown ids.
    EXPECT_TRUE(asr->createTokenTimings({5, 6}, {1}, {0.5f, 0.5f}, {}).empty());
    // An empty duration list means no durations are known, but a short one limits the output: five
    // tokens with three durations give three timings.
    EXPECT_EQ(asr->createTokenTimings({5, 6, 7, 5, 6}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {1, 1, 1}).size(), 3u);
    // An id without a vocabulary entry gets a placeholder name built from its number. At frame 0
    // the delay would give a negative start, so the start is held at 0 and the three frames count
    // from there: 3 * 0.08 = 0.24.
    const auto unknown = asr->createTokenTimings({42, 7}, {0, 5}, {1, 1}, {3, 0});
    EXPECT_EQ(unknown[0].token, "token_42");
    EXPECT_DOUBLE_EQ(unknown[0].startTime, 0.0);
    EXPECT_NEAR(unknown[0].endTime, 0.24, 1e-9);
    EXPECT_EQ(unknown[1].token, " world");
}

TEST_F(AsrManagerTest, ConfidenceAlignmentAndDuplicateRemoval) {
    auto asr = AsrManager::create();
    // With the flag true the scores are ignored and the floor of 0.1 comes back. Otherwise the
    // mean is used, (0.9 + 0.7) / 2 = 0.8, and a mean of 0.05 is raised to 0.1. Tokens without
    // scores yield 0.5.
    EXPECT_FLOAT_EQ(asr->calculateConfidence(2, true, {0.9f, 0.7f}), 0.1f);
    EXPECT_FLOAT_EQ(asr->calculateConfidence(2, false, {0.9f, 0.7f}), 0.8f);
    EXPECT_FLOAT_EQ(asr->calculateConfidence(2, false, {0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(asr->calculateConfidence(3, false, {}), 0.5f);

    struct Case {
        std::int64_t n;
        bool allow;
        std::int64_t samples, length;
    };
    // 4800 samples are 3.75 frames and are padded to 4 * 1280 = 5120. 1280 is already whole.
    // 239400 would round up to 188 * 1280 = 240640, more than the 240000 of one window, so it
    // stays as it is. Without permission to pad nothing changes.
    for (const auto& c : std::vector<Case>{{4800, true, 5120, 5120}, {1280, true, 1280, 1280},
                                           {239400, true, 239400, 239400}, {4800, false, 4800, 4800}}) {
        const auto aligned = AsrManager::frameAlignedAudio(std::vector<float>(static_cast<std::size_t>(c.n), 1.0f), c.allow);
        EXPECT_EQ(static_cast<std::int64_t>(aligned.samples.size()), c.samples);
        EXPECT_EQ(aligned.frameAlignedLength, c.length);
    }

    // One shared token is too little for the suffix matcher, yet 7883 repeated across the seam is
    // still removed. The two equal 9s stay, since a repeat within the current list is not an
    // overlap.
    auto d = asr->removeDuplicateTokenSequence({1, 2, 7883}, {7883, 9, 9}, 10);
    EXPECT_EQ(d.deduped, (std::vector<std::int64_t>{9, 9}));
    EXPECT_EQ(d.removedCount, 1);
    d = asr->removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 10);
    EXPECT_EQ(d.deduped, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(d.removedCount, 2);
    // The overlap {3, 4} lies inside the new list. Everything up to its end goes, including the 9
    // before it, so three tokens are removed and 7 is left.
    d = asr->removeDuplicateTokenSequence({1, 2, 3, 4, 5}, {9, 3, 4, 7}, 10);
    EXPECT_EQ(d.deduped, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(d.removedCount, 3);
}

// A word every 8 frames over 40 s, decoded in overlapping windows.
asrtest::BundleSpec wordsEvery8Frames(std::int64_t frames, std::string& expected) {
    asrtest::BundleSpec spec;
    // For 500 frames this places words at 3, 11 and so on up to 491, 62 in all. The margin of
    // three frames at each end keeps tokens clear of the audio's edges. Every word has its own id,
    // so a lost or doubled word at a seam shows in the text.
    for (std::int64_t f = 3, i = 0; f < frames - 3; f += 8, ++i) {
        spec.script.push_back({f, 100 + i, 2, 0.9f});
        spec.vocabulary[100 + i] = M + "w" + std::to_string(i);
        expected += (expected.empty() ? "" : " ") + ("w" + std::to_string(i));
    }
    return spec;
}

TEST_F(AsrManagerTest, LongAudioIsDecodedInWindowsAndJoinedAtTheSeams) {
    std::string expected;
    const auto spec = wordsEvery8Frames(500, expected);
    const auto audio = asrtest::clockAudio(500 * 1280);
    // One worker and four must give identical text: the order in which windows finish may not
    // affect the order in which they are joined.
    for (std::int64_t workers : {1, 4}) {
        ASRConfig config(16000, TdtConfig(), 1024, workers);
        auto asr = manager(spec, config);
        TdtDecoderState state(2);
        // A recognisable value planted beforehand; if the long path wrote to the caller's state,
        // it would not survive.
        state.timeJump = 7;
        const auto result = asr->transcribe(audio, state);
        EXPECT_EQ(result.text, expected) << workers << " workers";
        EXPECT_DOUBLE_EQ(result.duration, 40.0);
        ASSERT_TRUE(result.tokenTimings);
        // One timing per scripted token, with strictly rising starts below, rules out duplicates
        // and reordering at the seams, which the text alone might not show.
        EXPECT_EQ(result.tokenTimings->size(), spec.script.size());
        for (std::size_t i = 1; i < result.tokenTimings->size(); ++i)
            EXPECT_LT((*result.tokenTimings)[i - 1].startTime, (*result.tokenTimings)[i].startTime);
        // Long audio leaves the caller's state alone.
        EXPECT_EQ(state.timeJump, 7);
        EXPECT_FALSE(state.lastToken);
    }
}

TEST_F(AsrManagerTest, LongAudioReportsProgressAndEndsTheStream) {
    auto asr = manager(helloWorld());
    // The stream is taken before transcribing, so the opening 0.0 is among the values read
    // afterwards.
    auto stream = asr->transcriptionProgressStream();
    TdtDecoderState state(2);
    // One sample more than fits a single window, so a second window is needed. The middle value
    // stands at 238080 samples, which is 186 whole frames and about 0.992 of the audio.
    asr->transcribe(asrtest::clockAudio(240001), state);
    const auto values = drain(stream);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_DOUBLE_EQ(values[1], 238080.0 / 240001.0);
    EXPECT_EQ(values[2], 1.0);

    // One window: no progress and the new stream stays open.
    auto next = asr->transcriptionProgressStream();
    asr->transcribe(asrtest::clockAudio(240000), state);
    EXPECT_TRUE(asr->progressEmitter().isActive());
}

TEST_F(AsrManagerTest, AFailingWindowFailsTheTranscriptionAndTheProgressStream) {
    auto spec = helloWorld();
    spec.failingEncoder = true;
    auto asr = manager(spec);
    auto stream = asr->transcriptionProgressStream();
    TdtDecoderState state(2);
    EXPECT_ANY_THROW(asr->transcribe(asrtest::clockAudio(700000), state));
    // The error must reach whoever follows the progress too; a stream that merely ended would look
    // like success.
    EXPECT_ANY_THROW(drain(stream));
    // A failed stream is not handed out again, so the manager can report progress for a later run.
    const auto fresh = asr->transcriptionProgressStream();
    EXPECT_FALSE(fresh == stream);
}

TEST_F(AsrManagerTest, FilesAreReadInMemoryOrThroughADiskBackedSource) {
    // A temporary folder of this test's own, so other processes' files do not count.
    std::filesystem::create_directories(dir.path() / "tmp");
    platform::Environment::Scope scope(platform::Environment::Map{{"TMPDIR", (dir.path() / "tmp").string()}});
    const auto path = dir.path() / "clip.wav";
    writeWav(path, asrtest::clockAudio(48000));
    TdtDecoderState state(2);
    EXPECT_EQ(manager(helloWorld())->transcribe(path, state).text, "Hello world");

    // A threshold below the length sends the file through a temporary sample file.
    const std::size_t before = streamingFileCount();
    // The last two arguments turn streaming on and set the threshold to 1000 samples, far below
    // the clip's 48000.
    auto streaming = manager(helloWorld(), ASRConfig(16000, TdtConfig(), 1024, 4, true, 1000));
    EXPECT_EQ(streaming->transcribe(path, state).text, "Hello world");
    EXPECT_EQ(streamingFileCount(), before);

    const auto tiny = dir.path() / "tiny.wav";
    // 3000 samples exceed the threshold of 1000 but not the minimum of 4800, so the refusal
    // happens on the disk-backed path. The count afterwards shows that the temporary file is
    // removed on failure as well.
    writeWav(tiny, asrtest::clockAudio(3000));
    try {
        streaming->transcribe(tiny, state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_EQ(streamingFileCount(), before);
}

TEST_F(AsrManagerTest, WorksWithTheFusedFrontEnd) {
    auto spec = helloWorld();
    spec.version = AsrModelVersion::tdtCtc110m;
    auto asr = manager(spec);
    EXPECT_TRUE(asr->isAvailable());
    EXPECT_EQ(asr->decoderLayerCount(), 1);
    // This version reports one decoder layer, so the state is built with one instead of the two
    // used elsewhere.
    TdtDecoderState state(1);
    EXPECT_EQ(asr->transcribe(asrtest::clockAudio(48000), state).text, "Hello world");
}

// A stand-in encoder whose inputs or outputs break the contract.
class ContractBreakingEncoder final : public InferenceModel {
public:
    // The declared input names decide what the manager tries to supply; the flag decides whether
    // the length output is present. Each test row breaks one of the two.
    ContractBreakingEncoder(std::set<std::string> inputs, bool withLength) : inputs_(std::move(inputs)), withLength_(withLength) {}
    std::set<std::string> inputNames() const override { return inputs_; }
    std::shared_ptr<platform::ml::MLFeatureProvider> prediction(const platform::ml::MLFeatureProvider&,
                                                                const platform::ml::MLPredictionOptions&) const override {
        std::map<std::string, platform::ml::MLMultiArray> out{
            {"encoder", asrtest::frameClockEncoderOutput(188)}};
        if (withLength_) out["encoder_length"] = platform::ml::MLMultiArray({1}, platform::ml::MLMultiArrayDataType::int32);
        return std::make_shared<platform::ml::MLDictionaryFeatureProvider>(out);
    }

private:
    std::set<std::string> inputs_;
    bool withLength_;
};

TEST_F(AsrManagerTest, EncoderContractFailuresNameTheProblemAndReturnTheInputArray) {
    auto bundle = asrtest::makeBundle(dir.path() / "models", helloWorld());
    struct Case {
        std::set<std::string> inputs;
        bool withLength;
        std::string message;
    };
    // In the first row nothing can supply "speaker", and the message must list what was on offer.
    // In the second the inputs are fine but the encoder returns no length.
    const std::vector<Case> cases = {
        {{"mel", "speaker"}, true,
         "Missing required encoder input: speaker. Available inputs: mel, mel_length, fallback inputs: audio_length, "
         "audio_signal"},
        {{"mel"}, false, "Invalid encoder output length"},
    };
    auto& cache = sharedMLArrayCache();
    for (const auto& c : cases) {
        bundle.encoder = std::make_shared<ContractBreakingEncoder>(c.inputs, c.withLength);
        auto asr = AsrManager::create(ASRConfig(), bundle);
        // The cache is shared by the process, so the count is compared with an earlier reading
        // rather than a fixed number. A lower count afterwards would mean the failed call had kept
        // its {1, 240000} input array.
        const auto pooled = cache.pooledCount({1, 240000}, platform::ml::MLMultiArrayDataType::float32);
        TdtDecoderState state(2);
        try {
            asr->transcribe(asrtest::clockAudio(16000), state);
            // Reached only if nothing was thrown. ADD_FAILURE lets the remaining rows run, where
            // FAIL would leave the test.
            ADD_FAILURE() << c.message;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(cache.pooledCount({1, 240000}, platform::ml::MLMultiArrayDataType::float32), pooled);
    }
}

TEST_F(AsrManagerTest, BuffersAndLanguageHintsOnModelsWithoutScriptFiltering) {
    auto asr = manager(helloWorld());
    TdtDecoderState state(2);
    PCMBuffer buffer{AudioFormat::monoFloat(16000), 48000, asrtest::clockAudio(48000)};
    EXPECT_EQ(asr->transcribe(buffer, state).text, "Hello world");
    TdtDecoderState hinted(2);
    EXPECT_EQ(asr->transcribe(asrtest::clockAudio(48000), hinted, Language::spanish).text, "Hello world");

    // A model with script filtering but no top-K outputs keeps its choices.
    auto spec = helloWorld();
    spec.version = AsrModelVersion::v3;
    // A folder of its own keeps this bundle apart from the one that manager() wrote under
    // "models".
    auto v3 = AsrManager::create(ASRConfig(), asrtest::makeBundle(dir.path() / "v3", spec));
    TdtDecoderState v3State(2);
    EXPECT_EQ(v3->transcribe(asrtest::clockAudio(48000), v3State, Language::german).text, "Hello world");
}

}  // namespace
