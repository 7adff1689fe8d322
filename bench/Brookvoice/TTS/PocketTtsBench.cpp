// The PocketTTS engine's own cost on models that cost next to nothing: six
// transformer layers whose caches come back as one row, a flow decoder and a
// Mimi decoder that copy a few values. The models' own time is measured in
// the same run by calling them directly, frame after frame, with the inputs
// the engine would give them.
//
//   tts_pockettts_bench --benchmark_repetitions=3
//
// Counters: first_frame_ms is the time from the call to the first audio
// frame (a one-shot stream, or a session's first text); overhead_ms_per_s is
// the engine's time outside model calls per second of speech produced and
// overhead_pct_of_realtime the same as a share of one real-time second (the
// target is under 5 %); models_ms_per_s is the model calls' time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSession.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "tests/Brookvoice/TTS/PocketTTS/PocketTtsFixtures.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using Clock = std::chrono::steady_clock;
using Synth = PocketTtsSynthesizer;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Ten words: one chunk of 150 frames (12 s of speech) when end of speech
// never comes.
const std::string text = "one two three four five six seven eight nine ten";

struct Fixture {
    testsupport::TempDir dir;
    std::unique_ptr<PocketTtsModelStore> store;
    Fixture() {
        pockettest::writeLanguagePack(pockettest::englishRoot(dir.path()), {.eosAt = -1, .lightCaches = true});
        store = std::make_unique<PocketTtsModelStore>(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::fp16,
                                                      PocketTtsModelPlacement::gpu);
        store->loadIfNeeded();
    }
};

double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The models alone for `frames` frames of one chunk: one prefill window,
// then a flow-LM step, a flow decoding and a Mimi decoding per frame.
double modelMilliseconds(const PocketTtsModelStore& store, std::int64_t frames) {
    const auto condKeys = *store.condLayerKeys();
    const auto flowKeys = *store.flowlmLayerKeys();
    const auto mimiKeys = *store.mimiDecoderKeys();
    auto state = Synth::emptyKVCacheState(6, false);
    std::map<std::string, MLMultiArray> prefill{{"conditioning", MLMultiArray({1, 256, 1024}, MLMultiArrayDataType::float32)},
                                                {"valid_len", MLMultiArray({1}, MLMultiArrayDataType::float32)}};
    Synth::addCacheInputs(prefill, state, 6);
    std::map<std::string, MLMultiArray> step{{"sequence", MLMultiArray({1, 1, 32}, MLMultiArrayDataType::float32)},
                                             {"bos_emb", MLMultiArray({32}, MLMultiArrayDataType::float32)}};
    const MLDictionaryFeatureProvider flowInput(
        std::map<std::string, MLMultiArray>{{"transformer_out", MLMultiArray({1, 1024}, MLMultiArrayDataType::float32)},
                                            {"latent_init", MLMultiArray({1, 32}, MLMultiArrayDataType::float32)}});
    auto mimiState = Synth::loadMimiInitialState(store.repoDir(), mimiKeys);
    std::map<std::string, MLMultiArray> mimi{{"latent", MLMultiArray({1, 32}, MLMultiArrayDataType::float32)}};
    const auto start = Clock::now();
    auto out = store.condPrefill()->prediction(MLDictionaryFeatureProvider(prefill));
    for (std::size_t i = 0; i < condKeys.cacheKeys.size(); ++i) {
        step["cache" + std::to_string(i)] = out->featureValue(condKeys.cacheKeys[i])->multiArrayValue();
        step["position" + std::to_string(i)] = out->featureValue(condKeys.positionKeys[i])->multiArrayValue();
    }
    for (const auto& pair : mimiKeys.stateMapping) mimi[pair.input] = mimiState.tensors.at(pair.input);
    for (std::int64_t f = 0; f < frames; ++f) {
        auto next = store.flowlmStep()->prediction(MLDictionaryFeatureProvider(step));
        for (std::size_t i = 0; i < flowKeys.cacheKeys.size(); ++i) {
            step["cache" + std::to_string(i)] = next->featureValue(flowKeys.cacheKeys[i])->multiArrayValue();
            step["position" + std::to_string(i)] = next->featureValue(flowKeys.positionKeys[i])->multiArrayValue();
        }
        store.flowDecoder()->prediction(flowInput);
        auto decoded = store.mimiDecoder()->prediction(MLDictionaryFeatureProvider(mimi));
        for (const auto& pair : mimiKeys.stateMapping) mimi[pair.input] = decoded->featureValue(pair.output)->multiArrayValue();
    }
    return ms(start);
}

void BM_PocketTtsTimeToFirstFrame(benchmark::State& state) {
    Fixture f;
    const auto voice = f.store->voiceData("alba");
    double stream = 0, session = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto s = Synth::withModelStore(*f.store, [&] {
            return Synth::synthesizeStreaming(text, voice, 0.7f, 1, 50, PocketTtsLanguage::english);
        });
        s->next();
        stream += ms(start);
        s.reset();

        auto made = Synth::withModelStore(*f.store, [&] { return Synth::makeSession(voice, 0.7f, 1, PocketTtsLanguage::english); });
        start = Clock::now();
        made->enqueue(text);
        made->next();
        session += ms(start);
    }
    state.counters["stream_first_frame_ms"] = stream / double(state.iterations());
    state.counters["session_first_frame_ms"] = session / double(state.iterations());
}
BENCHMARK(BM_PocketTtsTimeToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PocketTtsOverhead(benchmark::State& state) {
    Fixture f;
    const auto voice = f.store->voiceData("alba");
    double total = 0, models = 0, speech = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = Synth::withModelStore(*f.store, [&] {
            return Synth::synthesize(text, voice, 0.7f, 1, false, 50, PocketTtsLanguage::english);
        });
        total += ms(start);
        speech += double(result.samples.size()) / 24000.0;
        models += modelMilliseconds(*f.store, result.frameCount);
    }
    const double overhead = (total - models) / speech;
    state.counters["overhead_ms_per_s"] = overhead;
    state.counters["overhead_pct_of_realtime"] = overhead / 10.0;
    state.counters["models_ms_per_s"] = models / speech;
    state.SetLabel("10 words, 150 frames (12 s of speech) per pass");
}
BENCHMARK(BM_PocketTtsOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
