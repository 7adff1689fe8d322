// The stateful pipeline: the engine over a two-function model whose model
// state holds the cache, and the sessions and streams that speak through it.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsManager.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/TTS/PocketTTS/PocketTtsFixtures.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace brookvoice;
using Synth = PocketTtsSynthesizer;
using Engine = PocketTtsStateEngine;

namespace {

using pockettest::caught;

// Loads one bundle twice, once per function. The single configuration object serves both loads, so
// functionName has to be changed between them, or both handles would run prefill.
PocketTtsStateModels stateModels(const fs::path& root) {
    platform::ml::MLModelConfiguration configuration;
    configuration.functionName = "prefill";
    PocketTtsStateModels models;
    models.prefill = platform::ml::MLModel::load(root / "pocket_state.mlmodelc", configuration);
    configuration.functionName = "generate";
    models.generate = platform::ml::MLModel::load(root / "pocket_state.mlmodelc", configuration);
    return models;
}

// Builds a voice with the same key value in every float. Each row holds 2048 floats, so a layer's
// length is rows * 2048, and rows = 0 gives layers with empty caches. Every layer carries the same
// offset, which the engine later takes as its position.
PocketTtsVoiceCacheSnapshot voiceSnapshot(std::int64_t layers, std::int64_t rows, float key, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = rows;
    for (std::int64_t i = 0; i < layers; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache.assign(std::size_t(rows * 2048), key);
        layer.offset = offset;
        snapshot.layers.push_back(layer);
    }
    return snapshot;
}

using pockettest::drain;

}  // namespace

TEST(PocketTtsStateEngine, HalfPrecisionSnapshots) {
    // Each layer has 2 rows × 2048 = 4096 floats, split evenly between the key and value buffers.
    // The key buffer therefore gets 2048 elements: index 2047 is the last one filled (0x3C00 is
    // 1.0 in half precision) and index 2048 is the first of the zero padding up to full capacity.
    const auto one = Engine::fp16Snapshot(voiceSnapshot(6, 2, 1.0f, 125), 6);
    ASSERT_EQ(one.kBuffers.size(), 6u);
    EXPECT_EQ(one.kBuffers[0].size(), std::size_t(Engine::bufferElements));
    EXPECT_EQ(one.kBuffers[5][2047], 0x3C00);
    EXPECT_EQ(one.kBuffers[5][2048], 0);
    EXPECT_EQ(one.position, 125.0f);
    // A snapshot with no rows is accepted and yields buffers of padding alone.
    EXPECT_EQ(Engine::fp16Snapshot(voiceSnapshot(2, 0, 1.0f, 0), 2).vBuffers[1][0], 0);
    // Capacity is inclusive: 512 rows fill the buffers exactly, and 513 is refused.
    EXPECT_NO_THROW(Engine::fp16Snapshot(voiceSnapshot(1, 512, 1.0f, 0), 1));
    EXPECT_EQ(caught<PocketTTSError>([] { Engine::fp16Snapshot(voiceSnapshot(1, 513, 1.0f, 0), 1); }).text(),
              "voice snapshot seqLen 513 exceeds capacity 512");
    EXPECT_EQ(caught<PocketTTSError>([] { Engine::fp16Snapshot(voiceSnapshot(6, 1, 1.0f, 0), 24); }).text(),
              "voice snapshot layer count 6 != model layer count 24");
    // cacheSeqLen still says 2 rows, so layer 1 should hold 2 × 2048 = 4096 floats. Resizing it to
    // 6144 shows that each layer is checked against the declared row count, not just layer 0.
    auto uneven = voiceSnapshot(2, 2, 1.0f, 0);
    uneven.layers[1].cache.resize(3 * 2048);
    EXPECT_EQ(caught<PocketTTSError>([&] { Engine::fp16Snapshot(uneven, 2); }).text(),
              "voice snapshot layer 1 has 6144 floats, expected 4096");
    // The first list is the shape and the second the strides. For shape {2, 3}, row-major strides
    // are {3, 1}; {1, 2} is column-major, and a list of another length cannot match. A shape with
    // no dimensions counts as contiguous.
    EXPECT_TRUE(Engine::isContiguous({}, {}));
    EXPECT_TRUE(Engine::isContiguous({2, 3}, {3, 1}));
    EXPECT_FALSE(Engine::isContiguous({2, 3}, {1, 2}));
    EXPECT_FALSE(Engine::isContiguous({2, 3}, {3}));
}

TEST(PocketTtsStateEngine, PrefillGenerateResetAndCapture) {
    testsupport::TempDir dir;
    pockettest::writeStateModel(dir.path(), {.eosAt = -1});
    Engine engine(stateModels(dir.path()), 6);
    // No tokens means no movement: the position stays at 0.
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 0.0f);
    // 300 tokens take two windows; a short list is padded with zeros.
    engine.prefill(std::vector<float>(10, 4.0f), 300);
    // The position advances by the real token count, not by the padded length of the windows.
    EXPECT_EQ(engine.position(), 300.0f);
    const auto captured = engine.captureSnapshot();
    EXPECT_EQ(captured.kBuffers[0][0], platform::ml::floatToHalf(4.0f));
    EXPECT_EQ(captured.position, 300.0f);

    // Restoring replaces the state instead of adding to it: the position drops from 300 to the
    // snapshot's 125.
    engine.reset(Engine::fp16Snapshot(voiceSnapshot(6, 3, 2.0f, 125), 6));
    EXPECT_EQ(engine.position(), 125.0f);
    Engine::Frame frame;
    // Only the last frame is kept. The calls run at positions 125, 126 and 127, leaving the engine
    // at 128.
    for (int i = 0; i < 3; ++i) frame = engine.generateFrame(std::vector<float>(32, -1.0f), std::vector<float>(32, 0.5f));
    EXPECT_EQ(engine.position(), 128.0f);
    EXPECT_EQ(frame.latent[1], 127.0f);  // the position the frame was made at
    EXPECT_EQ(frame.latent[3], 2.0f);    // the restored key
    EXPECT_EQ(frame.latent[4], 5.0f);    // 2.0 restored, then one more per call
    EXPECT_EQ(frame.eosLogit, -10.0f);

    engine.resetToZero();
    const auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0.0f);
    ASSERT_EQ(zero.vBuffers.size(), 6u);
    // The whole buffer must be zero, including the rows written by the prefill and the restored
    // voice.
    EXPECT_EQ(std::count(zero.kBuffers[0].begin(), zero.kBuffers[0].end(), 0), Engine::bufferElements);
}

TEST(PocketTtsStateEngine, StateLayoutsAndMissingOutputs) {
    struct Case {
        const char* name;
        pockettest::StateModelOptions options;
        Engine::StateError::Kind kind;
    };
    const std::vector<Case> cases{
        {"float32 buffers", {.stateType = "float32"}, Engine::StateError::Kind::unsupportedStateLayout},
        {"short buffers", {.rows = 256}, Engine::StateError::Kind::stateBufferMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        pockettest::writeStateModel(dir.path(), c.options);
        Engine engine(stateModels(dir.path()), 6);
        // One token moves the position to 1, so the check after the failed reset can tell an
        // untouched position from a zeroed one.
        engine.prefill(std::vector<float>(1024), 1);
        const auto error = caught<Engine::StateError>([&] { engine.resetToZero(); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.name(), "k_cache0");
        if (c.kind == Engine::StateError::Kind::stateBufferMismatch) {
            // 512 rows × 1024 elements are expected, while the model's 256 rows give 262144.
            EXPECT_EQ(error.expected(), 524288);
            EXPECT_EQ(error.actual(), 262144);
        }
        // A reset that throws leaves the position as it was.
        EXPECT_EQ(engine.position(), 1.0f);
        // Reading checks only the element type.
        if (c.kind == Engine::StateError::Kind::unsupportedStateLayout)
            EXPECT_THROW(engine.captureSnapshot(), Engine::StateError);
        else
            EXPECT_EQ(engine.captureSnapshot().kBuffers[0].size(), 262144u);
    }
    testsupport::TempDir dir;
    // Without the position output the engine still arrives at 7 from the token count passed to
    // prefill. The absent latent is noticed only when a frame is generated, and that failed call
    // does not advance the position.
    pockettest::writeStateModel(dir.path(), {.newPosition = false, .latentFinal = false});
    Engine engine(stateModels(dir.path()), 6);
    engine.prefill(std::vector<float>(1024), 7);
    EXPECT_EQ(engine.position(), 7.0f);
    const auto missing = caught<Engine::StateError>(
        [&] { engine.generateFrame(std::vector<float>(32), std::vector<float>(32)); });
    EXPECT_EQ(missing.kind(), Engine::StateError::Kind::missingOutput);
    EXPECT_EQ(missing.name(), "latent_final");
    EXPECT_EQ(engine.position(), 7.0f);
}

namespace {

// A ready manager on the stateful placement, in its own temporary home. Members are destroyed in
// reverse order, so the manager goes first, then the environment scope, then the folder; keep home
// declared first and manager last.
struct StatePack {
    testsupport::TempDir home;
    std::optional<platform::Environment::Scope> scope;
    std::unique_ptr<PocketTtsManager> manager;
    explicit StatePack(pockettest::PackOptions options = {}) {
        // The scope must be in place before the manager is created, so that paths and the registry
        // resolve inside the fixture. The registry points at a loopback port, not a real hub.
        scope.emplace(platform::Environment::Map{{"HOME", home.path().string()},
                                                 {"XDG_CACHE_HOME", (home.path() / ".cache").string()},
                                                 {"REGISTRY_URL", "http://127.0.0.1:9"}});
        const fs::path root = pockettest::englishRoot(home.path());
        pockettest::writeLanguagePack(root, options);
        // The state model sits in the same root as the language pack and shares its eosAt, so both
        // end speech at the same step.
        pockettest::writeStateModel(root, {.eosAt = options.eosAt});
        manager = std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, home.path(),
                                                     PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
        manager->initialize();
    }
    // Counts tokens for text already in its normalized form. Callers spell that out by hand:
    // "hello world" becomes eight spaces, a capital and a full stop.
    std::int64_t tokens(const std::string& normalized) const {
        return std::int64_t(manager->modelStore().constants()->tokenizer.encode(normalized).size());
    }
};

}  // namespace

TEST(PocketTtsStateSessions, StreamsAndSessionsThroughTheModelState) {
    StatePack pack({.eosAt = 2});
    PocketTtsModelStore& store = pack.manager->modelStore();
    // On this placement the separate conditioning models are not loaded, and asking for one
    // throws.
    EXPECT_FALSE(store.hasCondPrefill());
    EXPECT_EQ(caught<PocketTTSError>([&] { store.condStep(); }).text(), "PocketTTS cond_step model not loaded");

    // A one-shot stream runs on a state session: utterance 0, the voice's
    // snapshot restored (position 10, keys 1.0), one frame per generate call.
    const std::uint64_t seed = 11;
    // The store is bound only while the closure runs, yet the stream is drained afterwards, so it
    // must not depend on that binding.
    auto stream = Synth::withModelStore(store, [&] {
        return Synth::synthesizeStreaming("hello world", "alba", 0.7f, seed, 50, PocketTtsLanguage::english);
    });
    const auto frames = drain(*stream);
    ASSERT_EQ(frames.size(), 7u);
    // A second generator with the same seed replays the noise. It matches only if the stream draws
    // exactly once per frame, in order.
    SeededRNG rng(seed);
    const std::int64_t tokens = pack.tokens("        Hello world.");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].utteranceIndex, 0);
        EXPECT_EQ(frames[i].samples[0], float(i));
        // The first frame follows the voice's 10 positions and the text's tokens; each later frame
        // is one further on.
        EXPECT_EQ(frames[i].samples[1], float(10 + tokens + std::int64_t(i)));
        EXPECT_EQ(frames[i].samples[2], Synth::drawNoise(0.7f, rng)[0]);
        EXPECT_EQ(frames[i].samples[4], 1.0f);
        EXPECT_EQ(frames[i].samples[5], float(i + 1));
    }

    // Every text starts from the voice alone; the decoder state runs on.
    auto session = pack.manager->makeSession("alba", 0.7f, 3);
    session->enqueue("hello");
    session->enqueue("hello world");
    session->finish();
    const auto spoken = drain(*session);
    ASSERT_EQ(spoken.size(), 14u);
    EXPECT_EQ(spoken[7].utteranceIndex, 1);
    // The second text starts where the one-shot stream did, at 10 + tokens. Nothing from "hello"
    // is left in the cache, and the per-call counter is back at 1.
    EXPECT_EQ(spoken[7].samples[1], float(10 + tokens));
    EXPECT_EQ(spoken[7].samples[5], 1.0f);
    EXPECT_EQ(spoken[13].samples[3], 113.0f);
}

TEST(PocketTtsStateSessions, ClonedVoicesAndTheirBosConstant) {
    StatePack pack({.eosAt = 2});
    PocketTtsVoiceData cloned;
    // This voice has 125 prompt rows of 1024 floats and no cache snapshot, so the session has to
    // prefill it before the text.
    cloned.promptLength = 125;
    cloned.audioPrompt.assign(125 * 1024, 0.5f);
    auto session = pack.manager->makeSession(cloned, 0.7f, 1);
    session->enqueue("hello");
    session->finish();
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), 7u);
    // 126 rows conditioned, the bos-before-voice row (9.0) first.
    EXPECT_EQ(frames[0].samples[1], float(126 + pack.tokens("        Hello.")));
    EXPECT_EQ(frames[0].samples[4], 9.0f);

    // A voice with neither snapshot nor prompt starts from zeros at position 0.
    auto empty = pack.manager->makeSession(PocketTtsVoiceData{}, 0.7f, 1);
    empty->enqueue("hello");
    empty->finish();
    EXPECT_EQ(drain(*empty)[0].samples[1], float(pack.tokens("        Hello.")));

    StatePack without({.eosAt = 2, .bosBeforeVoice = false});
    auto failing = without.manager->makeSession(cloned, 0.7f, 1);
    failing->enqueue("hello");
    failing->finish();
    // Making the session and queuing text both succeed without the constant; the error reaches the
    // caller when the frames are drained.
    const auto error = caught<PocketTTSError>([&] { drain(*failing); });
    EXPECT_EQ(error.text(),
              "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
              "(Brookvoice #592 fix).");
}
