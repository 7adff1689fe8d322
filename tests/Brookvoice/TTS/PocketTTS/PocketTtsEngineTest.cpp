// The PocketTTS engine end to end on tiny generated models with scripted
// outputs: the cache machinery, streaming and whole-text synthesis, sessions,
// the model store, the downloader against a loopback hub, the manager and
// voice cloning.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsManager.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSession.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/TTS/PocketTTS/PocketTtsFixtures.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace brookvoice;
using Synth = PocketTtsSynthesizer;
using Frame = Synth::AudioFrame;

namespace {

// The downloader looks files up on the hub under this repository id, so it must equal the id that
// the downloader requests, or the published packs would not be found.
constexpr const char* repoId = "Ostrelind/pocket-tts-coreml";

using pockettest::caught;

// Returns the raw bytes, read in binary mode so that WAV and model data compare exactly. A file
// that cannot be opened yields an empty string instead of an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Linux lists one entry per live thread of the process in this folder. Tests take a count before a
// worker starts and compare it again afterwards, so a worker that was not joined shows up as a
// higher number.
std::size_t threadCount() {
    return std::size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

// A home folder, a loopback hub and a cache root for one test.
struct Home {
    // Must stay declared before `home`: members are initialised in declaration order, and the
    // initialiser of `home` calls hub.baseUrl().
    hubtest::FakeHub hub;
    testsupport::EnvironmentHome home{{{"XDG_CACHE_HOME", ".cache"}}, {{"REGISTRY_URL", hub.baseUrl()}}};
    // Tests pass this folder explicitly as the cache root. It is not the `.cache` folder that
    // XDG_CACHE_HOME names above.
    fs::path root() const { return home.path() / "cache"; }
    fs::path english() const { return pockettest::englishRoot(root()); }
    // Writes the pack straight into the cache, so a store can load it without asking the hub. The
    // options script how the generated models behave, for example the step at which speech ends.
    fs::path install(const pockettest::PackOptions& options = {}) const {
        pockettest::writeLanguagePack(english(), options);
        return english();
    }
    // Publishes every file below `folder` on the hub under `remote`.
    void publish(const fs::path& folder, const std::string& remote) {
        // Walks subfolders too and keeps each path relative to `folder`, with forward slashes. An
        // empty `remote` puts the files at the top of the repository without a leading slash.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                hub.addFile(repoId, (remote.empty() ? "" : remote + "/") + fs::relative(entry.path(), folder).generic_string(),
                            readFile(entry.path()));
    }
};

using pockettest::drain;

// Encodes the text exactly as given, so callers pass the form the synthesizer speaks: eight
// padding spaces, a capital and a full stop for short texts. The store must already be loaded,
// because constants() throws before that.
std::int64_t tokenCount(const PocketTtsModelStore& store, const std::string& normalized) {
    return std::int64_t(store.constants()->tokenizer.encode(normalized).size());
}

// Reads the pack as it is on disk at the time of the call. A test that rewrites a model file
// afterwards needs a second store to see the change.
std::unique_ptr<PocketTtsModelStore> loadedStore(const Home& h,
                                                 PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
    auto store = std::make_unique<PocketTtsModelStore>(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::fp16,
                                                       placement);
    store->loadIfNeeded();
    return store;
}

}  // namespace

// Checks the cache layouts through flat indexes. One row is 16 × 64 = 1024 floats and a layer has
// room for 512 rows, so in the combined layout the keys take the first 524288 floats and the
// values the next 524288.
TEST(PocketTtsKVCache, StatesSnapshotsAndWindows) {
    const auto empty = Synth::emptyKVCacheState(6, false);
    ASSERT_EQ(empty.caches.size(), 6u);
    EXPECT_FALSE(empty.vCaches);
    EXPECT_EQ(empty.caches[0].shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    EXPECT_EQ(empty.positions[5].value(0), 0.0);
    // In the split layout the leading axis of two disappears: keys and values are separate arrays
    // with the same 512 rows.
    const auto split = Synth::emptyKVCacheState(6, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ((*split.vCaches)[0].shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));

    // Four rows of keys (1.0) and values (2.0) land at the start of each half.
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 4;
    for (int i = 0; i < 2; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        // Four rows for keys and four for values: 2 × 4 × 1024 = 8192 floats per layer. The value
        // half of the compact snapshot starts at float 4096.
        layer.cache.assign(4 * 2048, 1.0f);
        std::fill(layer.cache.begin() + 4 * 1024, layer.cache.end(), 2.0f);
        // Differs from the four stored rows on purpose: the position checked below must come from
        // this offset and not from the row count.
        layer.offset = 7;
        snapshot.layers.push_back(layer);
    }
    const auto restored = Synth::kvCacheStateFromSnapshot(snapshot, 2, false);
    const auto& cache = restored.caches[1];
    // Index 4095 is the last key float copied and 4096 the first one left at zero. The values move
    // from 4096 in the snapshot to 524288 in the state, because the halves there are spaced by the
    // full capacity and not by the snapshot's length.
    EXPECT_EQ(cache.value(4 * 1024 - 1), 1.0);
    EXPECT_EQ(cache.value(4 * 1024), 0.0);
    EXPECT_EQ(cache.value(524288), 2.0);
    EXPECT_EQ(cache.value(524288 + 4 * 1024), 0.0);
    EXPECT_EQ(restored.positions[1].value(0), 7.0);

    // A clone is independent of its source.
    auto clone = Synth::cloneKVCacheState(restored);
    clone.caches[0].setValue(0, 5.0);
    EXPECT_EQ(restored.caches[0].value(0), 1.0);

    // The layer count is given by the caller and must match the snapshot exactly; missing layers
    // are not filled with empty ones.
    EXPECT_EQ(caught<PocketTTSError>([&] { Synth::kvCacheStateFromSnapshot(snapshot, 6, false); }).text(),
              "voice snapshot layer count 2 != model layer count 6");
    auto tooLong = snapshot;
    // One row beyond the capacity. The layers still hold four rows and would fail the size check
    // as well, so the expected text also shows that the capacity is checked first.
    tooLong.cacheSeqLen = 513;
    EXPECT_EQ(caught<PocketTTSError>([&] { Synth::kvCacheStateFromSnapshot(tooLong, 2, false); }).text(),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    auto shortLayer = snapshot;
    // One float short of 8192. This case asks for the split layout, so the size check is covered
    // there too.
    shortLayer.layers[1].cache.pop_back();
    EXPECT_EQ(caught<PocketTTSError>([&] { Synth::kvCacheStateFromSnapshot(shortLayer, 2, true); }).text(),
              "voice snapshot layer 1 has 8191 floats, expected 8192");

    // A std::map iterates in name order, so the expected list is alphabetical whatever order the
    // inputs were added in.
    std::map<std::string, platform::ml::MLMultiArray> inputs;
    Synth::addCacheInputs(inputs, Synth::emptyKVCacheState(2, true), 2);
    std::vector<std::string> names;
    for (const auto& entry : inputs) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"k_cache0", "k_cache1", "position0", "position1", "v_cache0", "v_cache1"}));
}

// Follows the position counters to see how many rows were really fed to the cache. The scripted
// model only counts, so the row contents do not matter here.
TEST(PocketTtsKVCache, PrefillWindowsAndVoices) {
    Home h;
    h.install();
    const auto store = loadedStore(h);
    const auto keys = *store->condLayerKeys();
    const auto model = store->condPrefill();
    // Windows of 256 rows: the model advances each position by valid_len.
    for (std::int64_t rows : {0, 256, 300}) {
        auto state = Synth::emptyKVCacheState(6, false);
        Synth::runCondPrefill(std::vector<float>(std::size_t(rows) * 1024, 1.0f), rows, state, *model, keys);
        EXPECT_EQ(state.positions[3].value(0), double(rows));
    }
    // A cloned voice feeds its rows after the bos-before-voice row; a voice
    // without rows or snapshot needs no bos-before-voice.
    PocketTtsVoiceData cloned;
    // The prompt is flat, with 1024 floats per row, so the vector must hold promptLength × 1024
    // values.
    cloned.promptLength = 125;
    cloned.audioPrompt.assign(125 * 1024, 0.5f);
    const auto constants = store->constants();
    const std::vector<std::vector<float>> text(3, std::vector<float>(1024, 1.0f));
    // The same model and keys serve both model arguments. The position ends at 1 bos-before-voice
    // row + 125 voice rows + 3 text rows = 129.
    auto state = Synth::prefillKVCache(cloned, text, constants->bosBeforeVoice, *model, keys, *model, keys, true);
    EXPECT_EQ(state.positions[0].value(0), 129.0);
    state = Synth::prefillKVCache(PocketTtsVoiceData{}, {}, std::nullopt, *model, keys, *model, keys, true);
    EXPECT_EQ(state.positions[0].value(0), 0.0);
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::prefillKVCache(cloned, text, std::nullopt, *model, keys, *model, keys, true);
              }).text(),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
              "to get constants_bin/bos_before_voice.bin (added in the Brookvoice #592 fix).");
    // The constant is one row wide. Half a row is refused instead of being padded to 1024.
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::prefillKVCache(cloned, text, std::vector<float>(512), *model, keys, *model, keys, true);
              }).text(),
              "bos_before_voice has 512 floats, expected 1024");
}

// Runs single steps directly, without a worker thread, to check what each one reads from and
// writes back to the state it is given.
TEST(PocketTtsFrames, FlowLMStepAndMimiDecoder) {
    Home h;
    const fs::path root = h.install();
    const auto store = loadedStore(h);
    const auto flowlmKeys = *store->flowlmLayerKeys();
    auto state = Synth::emptyKVCacheState(6, false);
    const auto bos = Synth::createBosEmbedding(store->constants()->bosEmbedding);
    // The state is updated in place: one step adds one row, so the position goes from 0 to 1.
    auto out = Synth::runFlowLMStep(Synth::createNaNSequence(), bos, state, *store->flowlmStep(), flowlmKeys);
    EXPECT_EQ(out.eosLogit, -10.0f);
    EXPECT_EQ(state.positions[0].value(0), 1.0);

    auto missing = flowlmKeys;
    missing.transformerOut.reset();
    // Keeps a handle to the current array. The identity check further down then shows that neither
    // failing call replaced the position in the state, so a step that throws does not count as a
    // row.
    const auto before = state.positions[0];
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::runFlowLMStep(Synth::createNaNSequence(), bos, state, *store->flowlmStep(), missing);
              }).text(),
              "flowlm_step layer keys missing transformer/eos outputs");
    // Here the key is present but names an output the model does not have, which is reported with
    // a different message from the missing key above.
    auto wrongEos = flowlmKeys;
    wrongEos.eosLogit = "no_such_output";
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::runFlowLMStep(Synth::createNaNSequence(), bos, state, *store->flowlmStep(), wrongEos);
              }).text(),
              "Missing flowlm_step EOS logit");
    EXPECT_TRUE(state.positions[0].sameArray(before));

    // The initial state: a file of the right size is read, a short one leaves zeros.
    const auto mimiKeys = *store->mimiDecoderKeys();
    auto mimi = Synth::loadMimiInitialState(root, mimiKeys);
    EXPECT_EQ(mimi.tensors.at("conv0_prev").value(0), 100.0);
    // The temporary stream is flushed and closed at the end of this statement, so the load on the
    // next line already sees the three-byte file.
    std::ofstream(root / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", std::ios::binary) << "abc";
    EXPECT_EQ(Synth::loadMimiInitialState(root, mimiKeys).tensors.at("conv0_prev").value(0), 0.0);

    // Copies of one state advance independently.
    auto copy = mimi;
    // One latent of 32 values becomes 1920 samples. The scripted decoder repeats the first latent
    // value in sample 0 and the counter from `conv0_prev`, as it was before the call, in sample 3;
    // the counter then moves from 100 to 101. The streaming tests read both samples.
    const auto samples = Synth::runMimiDecoder(std::vector<float>(32, 3.0f), mimi, *store->mimiDecoder(), mimiKeys);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_EQ(samples[0], 3.0f);
    EXPECT_EQ(samples[3], 100.0f);
    EXPECT_EQ(mimi.tensors.at("conv0_prev").value(0), 101.0);
    EXPECT_EQ(copy.tensors.at("conv0_prev").value(0), 100.0);
    // The decoder needs each of its state tensors and names the one that is absent, rather than
    // starting it from zeros.
    copy.tensors.erase("attn0_offset");
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::runMimiDecoder(std::vector<float>(32), copy, *store->mimiDecoder(), mimiKeys);
              }).text(),
              "Mimi state missing tensor 'attn0_offset'");
}

// The scripted models write their inner state into the first four samples of a frame: the step,
// the cache position, the first noise value and the decoder counter. Checking them frame by frame
// proves that nothing was skipped, repeated or reordered.
TEST(PocketTtsStreaming, FramesEndOfSpeechAndBudgets) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split layout" : "combined layout");
        Home h;
        h.install({.eosAt = 2, .split = split});
        // Pack and placement must agree: the ane placement goes with the split cache layout, and
        // gpu with the combined one.
        const auto store = loadedStore(h, split ? PocketTtsModelPlacement::ane : PocketTtsModelPlacement::gpu);
        const std::uint64_t seed = 1234;
        // The store is the current one only inside the callback, yet the frames are drained after
        // it returns. The stream therefore has to take what it needs from the store when it is
        // created.
        auto stream = Synth::withModelStore(*store, [&] {
            return Synth::synthesizeStreaming("hello world", "alba", 0.7f, seed, 50, PocketTtsLanguage::english);
        });
        const auto frames = drain(*stream);
        // A short chunk (3 frames after end of speech) detected at step 2: 2 + 3 + 2.
        ASSERT_EQ(frames.size(), 7u);
        const std::int64_t tokens = tokenCount(*store, "        Hello world.");
        // A second generator with the same seed replays the stream's draws. It stays in step only
        // if it draws once per frame, so the call in the loop below must run for each frame, even
        // though just the first value is compared.
        SeededRNG rng(seed);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            EXPECT_EQ(f.frameIndex, std::int64_t(i));
            EXPECT_EQ(f.chunkIndex, 0);
            EXPECT_EQ(f.chunkCount, 1);
            EXPECT_FALSE(f.utteranceIndex);
            ASSERT_EQ(f.samples.size(), 1920u);
            // For frame 4, sample 0 is 4, sample 1 is 10 + tokens + 4 and sample 3 is 104.
            EXPECT_EQ(f.samples[0], float(i));
            // Voice offset 10, then the chunk's tokens, then one row per step.
            EXPECT_EQ(f.samples[1], float(10 + tokens + std::int64_t(i)));
            EXPECT_EQ(f.samples[2], Synth::drawNoise(0.7f, rng)[0]);
            EXPECT_EQ(f.samples[3], float(100 + i));
        }
    }
}

// Compares whole runs that differ in one thing at a time: chunk size, seed, end of speech or
// store.
TEST(PocketTtsStreaming, ChunksBudgetsSeedsAndMissingModels) {
    Home h;
    h.install({.eosAt = 2});
    const auto store = loadedStore(h);
    const auto stream = [&](const std::string& text, std::optional<std::uint64_t> seed, std::int64_t maxTokens = 50) {
        auto s = Synth::withModelStore(*store, [&] {
            return Synth::synthesizeStreaming(text, "alba", 0.7f, seed, maxTokens, PocketTtsLanguage::english);
        });
        return drain(*s);
    };
    // A limit of four tokens puts the two sentences into separate chunks. Each runs its own 7
    // frames, so index 7 is the first frame of the second chunk, where frameIndex starts again at
    // 0.
    const auto two = stream("hello world. hello world.", 1, 4);
    ASSERT_EQ(two.size(), 14u);
    EXPECT_EQ(two[7].frameIndex, 0);
    EXPECT_EQ(two[7].chunkIndex, 1);
    EXPECT_EQ(two[13].chunkCount, 2);
    // The decoder state runs on across chunks; the cache starts afresh.
    EXPECT_EQ(two[7].samples[3], 107.0f);
    EXPECT_EQ(two[7].samples[1], two[0].samples[1]);

    // Equal seeds repeat a frame sample for sample. Without a seed two runs must differ, which is
    // visible in sample 2, where the noise is.
    EXPECT_EQ(stream("hello world", 7)[4].samples, stream("hello world", 7)[4].samples);
    EXPECT_NE(stream("hello world", std::nullopt)[0].samples[2], stream("hello world", std::nullopt)[0].samples[2]);

    // Without end of speech a chunk runs its whole budget: (0 words + 2) × 12.5
    // for the empty text, which is spoken as eight padding spaces.
    pockettest::writeFlowLMStep(h.english(), -1);
    // The first store already holds the old model, so the rewritten file needs a store of its own.
    const auto budgetStore = loadedStore(h);
    auto budget = Synth::withModelStore(*budgetStore, [&] {
        return Synth::synthesizeStreaming("", "alba", 0.7f, 1, 50, PocketTtsLanguage::english);
    });
    const auto padded = drain(*budget);
    ASSERT_EQ(padded.size(), 25u);
    // Empty text gets the padding but no full stop, so the expected position counts the tokens of
    // the eight spaces alone.
    EXPECT_EQ(padded[0].samples[1], float(10 + tokenCount(*budgetStore, "        ")));

    // Called outside withModelStore, so there is no current store. The error comes from the call
    // itself, before there is a stream to read from.
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::synthesizeStreaming("x", PocketTtsVoiceData{}, 0.7f, 1, 50, PocketTtsLanguage::english);
              }).text(),
              "PocketTtsSynthesizer requires a model store context.");
    // This store is current during the call but was never loaded, which is a different error from
    // having no store at all.
    PocketTtsModelStore unloaded(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu);
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  Synth::withModelStore(unloaded, [&] {
                      return Synth::synthesizeStreaming("x", PocketTtsVoiceData{}, 0.7f, 1, 50,
                                                        PocketTtsLanguage::english);
                  });
              }).text(),
              "PocketTTS constants not loaded");
}

TEST(PocketTtsStreaming, ReleasingTheStreamStopsItsWorker) {
    Home h;
    // Speech never ends by itself here. Ten words allow (10 + 2) × 12.5 = 150 frames, so after two
    // frames the worker still has plenty left to do when the stream is dropped.
    h.install({.eosAt = -1});
    const auto store = loadedStore(h);
    // Counted after loading, so that threads started while loading the models are not mistaken for
    // the worker.
    const std::size_t baseline = threadCount();
    auto stream = Synth::withModelStore(*store, [&] {
        return Synth::synthesizeStreaming("one two three four five six seven eight nine ten", "alba", 0.7f, 1, 50,
                                          PocketTtsLanguage::english);
    });
    ASSERT_TRUE(stream->next());
    ASSERT_TRUE(stream->next());
    // Destroying the stream has to stop the worker and wait for it. The count is taken straight
    // afterwards, so a worker that was merely told to stop could still be listed.
    stream.reset();
    EXPECT_EQ(threadCount(), baseline);
}

// Whole-text synthesis must give the same frames as streaming, joined into one buffer.
TEST(PocketTtsWholeText, SamplesWavAndRepeatability) {
    Home h;
    h.install({.eosAt = 2});
    const auto store = loadedStore(h);
    const auto run = [&](bool deEss, std::optional<std::uint64_t> seed) {
        return Synth::withModelStore(*store, [&] {
            return Synth::synthesize("hello world", "alba", 0.7f, seed, deEss, 50, PocketTtsLanguage::english);
        });
    };
    const auto plain = run(false, 5);
    EXPECT_EQ(plain.frameCount, 7);
    EXPECT_EQ(plain.samples.size(), 7u * 1920);
    EXPECT_FALSE(plain.eosStep);
    // The first sample of frame 3, which carries that frame's step number. It shows that the
    // frames are joined in order without a gap or overlap.
    EXPECT_EQ(plain.samples[1920 * 3], 3.0f);
    EXPECT_EQ(plain.audio, AudioWAV::data(plain.samples, 24000, true));
    EXPECT_EQ(run(false, 5).samples, plain.samples);
    // De-essing changes sample values but never the length of this utterance.
    const auto filtered = run(true, 5);
    EXPECT_EQ(filtered.samples.size(), plain.samples.size());
    EXPECT_NE(filtered.samples, plain.samples);

    // A stop of the caller shortens the utterance without an error.
    pockettest::writeFlowLMStep(h.english(), -1);
    const auto endless = loadedStore(h);
    // The stop is requested before synthesis begins, so the result does not depend on timing. The
    // full budget would be (10 + 2) × 12.5 = 150 frames, and anything below that proves an early
    // end.
    std::stop_source stop;
    stop.request_stop();
    const auto stopped = Synth::withModelStore(*endless, [&] {
        return Synth::synthesize("one two three four five six seven eight nine ten", "alba", 0.7f, 1, false, 50,
                                 PocketTtsLanguage::english, stop.get_token());
    });
    EXPECT_LT(stopped.frameCount, 150);
}

// Several texts share one session. The cache is rebuilt from the voice for each text, while the
// noise generator and the decoder state carry on across all of them.
TEST(PocketTtsSession, TextsInOrderFromTheVoiceAlone) {
    Home h;
    h.install({.eosAt = 2});
    const auto store = loadedStore(h);
    auto voice = store->voiceData("alba");
    auto session = Synth::withModelStore(*store, [&] {
        return Synth::makeSession(voice, 0.7f, 99, PocketTtsLanguage::english);
    });
    session->enqueue("hello");
    // Text made only of whitespace is dropped without using up an utterance index, so "the world"
    // becomes utterance 1 and the total is 3 × 7 = 21 frames.
    session->enqueue("  \n\t ");
    session->enqueue("the world");
    session->enqueue("hel");
    // Closes the queue: texts already accepted are still spoken and later ones are ignored.
    // Without this call the session would go on waiting for text and the drain below would not
    // end.
    session->finish();
    session->enqueue("dropped after finish");
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), 21u);
    // One generator for the whole session. Creating a new one per utterance would repeat the first
    // 7 draws and no longer match from frame 7 on.
    SeededRNG rng(99);
    const std::vector<std::string> normalized{"        Hello.", "        The world.", "        Hel."};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // Each text yields 7 frames, so frame 15 is frame 1 of utterance 2.
        const std::size_t utterance = i / 7;
        EXPECT_EQ(f.utteranceIndex, std::int64_t(utterance));
        EXPECT_EQ(f.frameIndex, std::int64_t(i % 7));
        EXPECT_EQ(f.chunkIndex, 0);
        // Each text starts from the voice-only cache; noise and decoder state run on.
        EXPECT_EQ(f.samples[1], float(10 + tokenCount(*store, normalized[utterance]) + std::int64_t(i % 7)));
        EXPECT_EQ(f.samples[2], Synth::drawNoise(0.7f, rng)[0]);
        EXPECT_EQ(f.samples[3], float(100 + i));
    }
    // Reading past the end keeps reporting the end; it neither blocks nor throws.
    EXPECT_FALSE(session->next());
}

// Covers three ways to end a session early: cancelling it, dropping it while it is idle and
// dropping it while it speaks.
TEST(PocketTtsSession, CancelAndDestroyLeaveNoThread) {
    Home h;
    h.install({.eosAt = -1});
    const auto store = loadedStore(h);
    const auto voice = store->voiceData("alba");
    const std::size_t baseline = threadCount();
    auto session = Synth::withModelStore(*store, [&] {
        return Synth::makeSession(voice, 0.7f, 1, PocketTtsLanguage::english);
    });
    session->enqueue("one two three four five six seven eight nine ten");
    // Still queued when the session is cancelled, so cancelling must discard waiting texts as well
    // as interrupt the current one.
    session->enqueue("never spoken");
    ASSERT_TRUE(session->next());
    session->cancel();
    // At most the frame in progress follows, then the sequence ends normally.
    std::size_t after = 0;
    while (session->next()) ++after;
    EXPECT_LE(after, 2u);
    // The session object is still alive here. Its worker must already be gone once next() has
    // reported the end, not only after destruction.
    EXPECT_EQ(threadCount(), baseline);
    // Both calls are harmless after a cancel: the text is ignored, the second cancel has nothing
    // to do and the end stays the end.
    session->enqueue("after cancel");
    session->cancel();
    EXPECT_FALSE(session->next());

    // A session dropped while it waits for text, or mid-chunk, stops and joins its worker.
    for (bool speaking : {false, true}) {
        auto dropped = Synth::withModelStore(*store, [&] {
            return Synth::makeSession(voice, 0.7f, 1, PocketTtsLanguage::english);
        });
        // The worker runs from makeSession on, before any text arrives. The idle case therefore
        // tests a thread that is waiting on an empty queue.
        EXPECT_GT(threadCount(), baseline);
        if (speaking) {
            dropped->enqueue("one two three four five six seven eight nine ten");
            ASSERT_TRUE(dropped->next());
        }
        dropped.reset();
        EXPECT_EQ(threadCount(), baseline);
    }
}

// An error on the worker thread has to reach the reader through next(), after the frames that were
// finished before it.
TEST(PocketTtsSession, AFailingChunkEndsTheFramesWithItsError) {
    Home h;
    // The scripted model throws when the cache position reaches 40. Each text starts over from
    // voice offset 10, so "hello" with its 7 steps stays below that while the longer second text
    // does not.
    h.install({.eosAt = 2, .failAtPosition = 40});
    const auto store = loadedStore(h);
    auto session = Synth::withModelStore(*store, [&] {
        return Synth::makeSession(store->voiceData("alba"), 0.7f, 1, PocketTtsLanguage::english);
    });
    session->enqueue("hello");
    session->enqueue("aaaa bbbb cccc dddd eeee ffff gggg");
    // Would succeed by itself, but must not be spoken: the failure ends the whole session, not
    // just the text that caused it.
    session->enqueue("hello");
    session->finish();
    std::size_t delivered = 0;
    EXPECT_THROW(
        {
            while (session->next()) ++delivered;
        },
        platform::ml::MLError);
    // Exactly the frames of the first text. The counter lives outside the throwing block, so it
    // keeps its value when next() throws.
    EXPECT_EQ(delivered, 7u);
}

// Breaks the load at two different stages and checks after each that the store looks as if nothing
// had been loaded, then repairs the pack and loads with the same object.
TEST(PocketTtsModelStore, LoadsAllOrNothing) {
    Home h;
    const fs::path root = h.install();
    PocketTtsModelStore store(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    EXPECT_EQ(caught<PocketTTSError>([&] { store.repoDir(); }).text(), "PocketTTS repository not loaded");
    EXPECT_EQ(caught<PocketTTSError>([&] { store.voiceData("alba"); }).text(), "PocketTTS repository not loaded");
    EXPECT_EQ(caught<PocketTTSError>([&] { store.constants(); }).text(), "PocketTTS constants not loaded");
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    // The encoder is checked before the recording is opened, so a path that does not exist still
    // gives the encoder error.
    EXPECT_EQ(caught<PocketTTSError>([&] { store.cloneVoice(h.home.path() / "missing.wav"); }).text(),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");

    // The Mimi decoder cannot be loaded: the earlier models are not kept.
    const std::string good = readFile(root / "mimi_decoder.mlmodelc" / "model.pt");
    std::ofstream(root / "mimi_decoder.mlmodelc" / "model.pt") << "garbage";
    EXPECT_THROW(store.loadIfNeeded(), platform::ml::MLError);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(caught<PocketTTSError>([&] { store.condStep(); }).text(), "PocketTTS cond_step model not loaded");
    EXPECT_FALSE(store.hasCondPrefill());
    // Nor when the constants fail after every model loaded.
    std::ofstream(root / "mimi_decoder.mlmodelc" / "model.pt", std::ios::binary) << good;
    // Moved out of the folder rather than deleted, so it can be moved back for the load that
    // should succeed.
    fs::rename(root / "constants_bin" / "bos_emb.bin", root / "bos_emb.bin");
    EXPECT_THROW(store.loadIfNeeded(), PocketTtsConstantsLoader::LoadError);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.flowlmStep(), PocketTTSError);

    fs::rename(root / "bos_emb.bin", root / "constants_bin" / "bos_emb.bin");
    // A failed load leaves the store usable: the same object can simply try again.
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // In this pack one model serves both as cond_step and as cond_prefill, so both accessors
    // return the same instance.
    EXPECT_EQ(store.condStep(), store.condPrefill());
    EXPECT_TRUE(store.hasCondPrefill());
    // A name and the same name with a full stop read one file twice.
    EXPECT_EQ(store.voiceData("alba").cacheSnapshot->cacheSeqLen, store.voiceData("alba.").cacheSnapshot->cacheSeqLen);
    // Loading and reading voices found on disk went through without the hub, including the two
    // failed attempts.
    EXPECT_TRUE(h.hub.requests().empty());

    PocketTtsModelStore state(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    // A stateful bundle without its functions loads nothing.
    fs::create_directories(root / "pocket_state.mlmodelc");
    EXPECT_THROW(state.loadIfNeeded(), platform::ml::MLError);
    EXPECT_FALSE(state.isLoaded());
    EXPECT_FALSE(state.stateModels());
}

// One cache folder goes through successive states, so the order of the steps matters: first
// download, retry of an optional file, arrival of that file, and then no traffic at all.
TEST(PocketTtsResourceDownloader, PacksVoicesAndSkippedAssets) {
    // Folder names count as whole path components: `constants` is skipped but `constants_bin` is
    // not. Doubled slashes do not hide a component, and anything inside an .mlpackage is skipped
    // along with it.
    const std::vector<std::pair<std::string, bool>> skips{
        {"v2.1/english/.DS_Store", true},          {"v2.1/english/verify.wav", true},
        {"v2.1/english/x.mlpackage", true},        {"v2.1/english/x.mlpackage/Data/w.bin", true},
        {"v2.1/english/constants/a.bin", true},    {"v2.1/english/constants_bin/a.bin", false},
        {"v2.1/english/cond_prefill.mlmodelc/model.pt", false}, {"v2.1/english//constants//a", true}};
    for (const auto& [path, skip] : skips) EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(path), skip) << path;

    Home h;
    testsupport::TempDir staging;
    pockettest::writeLanguagePack(staging.path(), {.bosBeforeVoice = false});
    pockettest::writeFlowLMStep(staging.path(), 2);
    // Both variants are published so that the choice is visible: int8 must fetch `flowlm_stepv2`
    // and leave `flowlm_step` alone.
    fs::copy(staging.path() / "flowlm_step.mlmodelc", staging.path() / "flowlm_stepv2.mlmodelc");
    h.publish(staging.path(), "v2.1/english");
    h.hub.addFile(repoId, "v2.1/english/constants/skipped.bin", "x");
    h.hub.addFile(repoId, "v2.1/english/.DS_Store", "x");

    const fs::path root = PocketTtsResourceDownloader::ensureModels(
        PocketTtsLanguage::english, h.root(), PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    EXPECT_EQ(root, h.english());
    EXPECT_TRUE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(fs::exists(root / "flowlm_step.mlmodelc"));
    EXPECT_FALSE(fs::exists(root / "constants"));
    EXPECT_FALSE(fs::exists(root / ".DS_Store"));

    // The cached pack lacks bos_before_voice.bin: the backfill's 404 is forgiven.
    h.hub.clearRequests();
    // The pack is complete except for the optional constant, which is asked for again on each call
    // as long as it is missing. Once the hub has it, the next call stores it and later calls make
    // no request.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::int8,
                                                        PocketTtsModelPlacement::gpu),
              root);
    EXPECT_EQ(h.hub.requestsTo("bos_before_voice.bin").size(), 1u);
    EXPECT_FALSE(fs::exists(root / "constants_bin" / "bos_before_voice.bin"));
    // One row of 1024 floats at 4 bytes each.
    h.hub.addFile(repoId, "v2.1/english/constants_bin/bos_before_voice.bin", std::string(4096, '\0'));
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::int8,
                                              PocketTtsModelPlacement::gpu);
    EXPECT_EQ(fs::file_size(root / "constants_bin" / "bos_before_voice.bin"), 4096u);
    h.hub.clearRequests();
    PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, h.root(), PocketTtsPrecision::int8,
                                              PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(h.hub.requests().empty());

    // Voices: on disk without a request, fetched when missing, 404 leaves no file.
    EXPECT_TRUE(PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, root).cacheSnapshot);
    EXPECT_TRUE(h.hub.requests().empty());
    // The last argument comes back as the layer offset checked below, which shows that the
    // downloaded file was parsed and not just saved.
    h.hub.addFile(repoId, "v2.1/english/constants_bin/marius.safetensors", pockettest::voiceFile(6, 2, 3));
    EXPECT_EQ(PocketTtsResourceDownloader::ensureVoice("marius", PocketTtsLanguage::english, root)
                  .cacheSnapshot->layers[0]
                  .offset,
              3);
    EXPECT_TRUE(fs::exists(root / "constants_bin" / "marius.safetensors"));
    EXPECT_EQ(caught<AssetDownloader::Error>([&] {
                  PocketTtsResourceDownloader::ensureVoice("nobody", PocketTtsLanguage::english, root);
              }).statusCode(),
              404);
    EXPECT_FALSE(fs::exists(root / "constants_bin" / "nobody.safetensors"));
    // The name is rejected as invalid with its own error type, unlike an unknown but well-formed
    // name, which ends in a 404 from the hub.
    EXPECT_EQ(caught<PocketTTSError>([&] {
                  PocketTtsResourceDownloader::ensureVoice("!!", PocketTtsLanguage::english, root);
              }).text(),
              "Invalid voice name: !!");

    // The stateful placement needs a bundle the repository does not publish.
    testsupport::TempDir other;
    const auto missing = caught<PocketTTSError>([&] {
        PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, other.path(), PocketTtsPrecision::fp16,
                                                  PocketTtsModelPlacement::aneState);
    });
    EXPECT_EQ(missing.kind(), PocketTTSError::Kind::modelNotFound);
    EXPECT_TRUE(missing.text().ends_with((pockettest::englishRoot(other.path()) / "pocket_state.mlmodelc").string() + "."))
        << missing.text();
}

// Takes one manager through its whole life: calls before initialisation, working, cleaned up,
// initialised again and then failing on an unknown voice.
TEST(PocketTtsManager, GateFilesAndReinitialisation) {
    Home h;
    testsupport::TempDir staging;
    pockettest::writeLanguagePack(staging.path(), {.eosAt = 2});
    h.publish(staging.path(), "v2.1/english");
    PocketTtsManager manager("alba", PocketTtsLanguage::english, h.root());

    const auto notInitialized = [](auto&& f) { return caught<PocketTTSError>(f).errorDescription(); };
    EXPECT_EQ(notInitialized([&] { manager.synthesize("hi"); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(notInitialized([&] { manager.makeSession(); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(notInitialized([&] { manager.synthesizeStreaming("hi"); }),
              "Model PocketTTS model not initialized not found");
    // The output file is only touched by a complete result.
    const fs::path out = h.home.path() / "out.wav";
    // Known contents that must survive a failed synthesis. The same check is repeated with a real
    // WAV after the unknown voice below.
    std::ofstream(out) << "earlier recording";
    EXPECT_EQ(notInitialized([&] { manager.synthesizeToFile("hi", out); }),
              "Model PocketTTS model not initialized not found");
    EXPECT_EQ(readFile(out), "earlier recording");
    EXPECT_TRUE(h.hub.requests().empty());
    EXPECT_FALSE(manager.isVoiceCloningAvailable());

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.isVoiceCloningAvailable());
    // Without a voice the manager uses its default, here "alba".
    manager.synthesizeToFile("hello world", out, std::nullopt, 0.7f, false);
    const std::string wav = readFile(out);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // A 44-byte header and 7 × 1920 samples of 2 bytes each, 26924 bytes in total.
    EXPECT_EQ(wav.size(), 44u + 7 * 1920 * 2);
    const auto detailed = manager.synthesizeDetailed("hello world", "alba", 0.7f, false);
    EXPECT_EQ(detailed.frameCount, 7);
    EXPECT_EQ(drain(*manager.synthesizeStreaming("hello world")).size(), 7u);

    // Drops the loaded models but leaves the files in the cache, so the second initialisation
    // needs nothing from the hub.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW(manager.synthesize("hi"), PocketTTSError);
    h.hub.clearRequests();
    manager.initialize();
    EXPECT_TRUE(h.hub.requests().empty());

    // The name is not checked here. The failure comes when a synthesis has to fetch the voice and
    // the hub answers 404.
    manager.setDefaultVoice("nobody");
    EXPECT_THROW(manager.synthesizeToFile("hello", out), AssetDownloader::Error);
    EXPECT_EQ(readFile(out), wav);

    // Sessions hand the seed on unchanged.
    const auto sessionFrames = [&](std::uint64_t seed) {
        auto session = manager.makeSession("alba", 0.7f, seed);
        session->enqueue("hello");
        session->finish();
        return drain(*session);
    };
    EXPECT_EQ(sessionFrames(3)[2].samples, sessionFrames(3)[2].samples);
}

// Follows a recording through the encoder into a voice file, back into memory and into speech,
// checking the row count at each stage.
TEST(PocketTtsManager, VoiceCloningIntoAFileAndBack) {
    Home h;
    h.install({.eosAt = 2});
    testsupport::TempDir encoder;
    pockettest::writeMimiEncoder(encoder.path() / "mimi_encoderv2.mlmodelc");
    // The encoder lies at the top of the repository, not in the language folder. The language pack
    // itself is already installed on disk.
    h.publish(encoder.path(), "");
    PocketTtsManager manager("alba", PocketTtsLanguage::english, h.root());
    manager.initialize();
    // Initialising does not load the encoder. The first cloning call below fetches and loads it,
    // after which cloning is reported as available.
    EXPECT_FALSE(manager.isVoiceCloningAvailable());

    // Two seconds at 24000 samples per second.
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(float(i) * 0.01f);
    const auto wav = AudioWAV::data(samples, 24000, false);
    const fs::path recording = h.home.path() / "me.wav";
    std::ofstream(recording, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));

    const fs::path voiceFile = h.home.path() / "me.voice";
    const auto voice = manager.cloneVoiceToFile(recording, voiceFile);
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    EXPECT_EQ(voice.promptLength, 25);  // ⌈48000 / 1920⌉
    // The file holds just the prompt: 25 rows × 1024 floats × 4 bytes = 102400 bytes, without a
    // header. The row count can thus be worked out from the size.
    EXPECT_EQ(fs::file_size(voiceFile), 25u * 4096);
    const auto back = manager.loadClonedVoice(voiceFile);
    EXPECT_EQ(back.audioPrompt, voice.audioPrompt);
    // Cloning from samples in memory skips the file but gives the same number of rows as the
    // recording.
    EXPECT_EQ(manager.cloneVoice(samples).promptLength, 25);

    // Speaking with it conditions the bos-before-voice row and the 25 prompt rows first.
    auto session = manager.makeSession(back, 0.7f, 1);
    session->enqueue("hello");
    session->finish();
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), 7u);
    const std::int64_t tokens = tokenCount(manager.modelStore(), "        Hello.");
    // 1 + 25 = 26 rows take the place of the ready-made voice's offset of 10, followed by the text
    // tokens.
    EXPECT_EQ(frames[0].samples[1], float(26 + tokens));
    const auto result = manager.synthesize("hello", back, 0.7f, false);
    EXPECT_EQ(result.size(), 44u + 7 * 1920 * 2);
}

TEST(PocketTtsManager, ClonedVoiceNeedsTheBosBeforeVoiceConstant) {
    Home h;
    // Neither the installed pack nor the hub has the constant, so initialisation cannot fill the
    // gap.
    h.install({.eosAt = 2, .bosBeforeVoice = false});
    PocketTtsManager manager("alba", PocketTtsLanguage::english, h.root());
    manager.initialize();  // the backfill's 404 is only a warning
    PocketTtsVoiceData cloned;
    // Two rows of 1024 floats, a well-formed prompt, so the missing constant is the one thing left
    // to fail on.
    cloned.promptLength = 2;
    cloned.audioPrompt.assign(2048, 0.1f);
    // The voice is prefilled while the session is being made, so the error reaches the caller here
    // and not later through next().
    EXPECT_EQ(caught<PocketTTSError>([&] { manager.makeSession(cloned); }).text(),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
              "to get constants_bin/bos_before_voice.bin (added in the Brookvoice #592 fix).");
    // A ready-made voice needs nothing of it.
    auto session = manager.makeSession();
    session->enqueue("hello");
    session->finish();
    EXPECT_EQ(drain(*session).size(), 7u);
}
