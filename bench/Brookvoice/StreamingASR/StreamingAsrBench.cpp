// The streaming recognisers' own cost per chunk, with in-process fake models
// that honour each engine's model contract and answer at once, so what is
// measured is the engine: front end, tensor work, decoding loop, buffers.
//
//   streaming_asr_bench                       every engine, one minute of 16 kHz
//       audio in 20 ms pieces on one core; reports the real-time factor and
//       the processor time per chunk (window for the unified engines)
//   streaming_asr_bench --benchmark_filter=EouLatency   the end-of-utterance
//       latency: chunks from the end of the speech to the confirmed event,
//       with a joint that reports the end on every frame after the speech
#include <sched.h>
#include <time.h>

#include <cmath>
#include <fstream>

#include <benchmark/benchmark.h>

#include "Brookvoice/Streaming/Tokenizer.h"
#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingNemotronAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingUnifiedAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedAsrManager.h"

using namespace brookvoice;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
namespace fs = std::filesystem;

namespace {

using Outputs = std::map<std::string, MLMultiArray>;
using Body = std::function<Outputs(const MLFeatureProvider&)>;

// A model answered by a function, at no cost of its own.
class Fake final : public InferenceModel {
public:
    Fake(std::set<std::string> inputs, Body body) : inputs_(std::move(inputs)), body_(std::move(body)) {}
    std::set<std::string> inputNames() const override { return inputs_; }
    // Each call runs the body anew and wraps its map. The method is const, so a body that must
    // remember something between calls keeps it behind a captured shared pointer, as the chunk
    // counter and the Speaker are.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& in, const MLPredictionOptions&) const override {
        return std::make_shared<MLDictionaryFeatureProvider>(body_(in));
    }

private:
    std::set<std::string> inputs_;
    Body body_;
};

// The input must be present under this name, because the looked-up value is dereferenced at once.
// A body may therefore read just the names its engine really passes.
MLMultiArray in(const MLFeatureProvider& p, const std::string& name) { return p.featureValue(name)->multiArrayValue(); }

// A one-element array. The value comes in as a double whatever the element type, so int32 tokens
// and float32 probabilities share this helper.
MLMultiArray scalar(MLMultiArrayDataType type, double value) {
    MLMultiArray a({1}, type);
    a.setValue(0, value);
    return a;
}

// A word every `every`-th decoding step, blank otherwise; the counter lives
// in the fake, so the decoders' state handling is exercised as in use.
struct Speaker {
    std::int64_t every = 7;
    mutable std::int64_t steps = 0;
    // The count goes up before the test, so with every = 7 the calls 1 to 6 are blank and the 7th
    // speaks. Callers read steps after this call to choose the token, so call it first and once
    // per decoding step; every must not be 0.
    bool speak() const { return ++steps % every == 0; }
};

std::shared_ptr<const Tokenizer> vocabulary() {
    // Built on the first call and shared by every engine after that, so the file is written once
    // per process.
    static const auto tokenizer = [] {
        const fs::path path = fs::temp_directory_path() / "streaming-asr-bench-vocab.json";
        std::ofstream out(path);
        out << "{";
        // Ids 0 to 1023, id 5 being the word-start mark followed by w5. The fakes keep their word
        // ids below 1000, so each one has an entry here. The last hex escape ends at the w because
        // w is not a hex digit; a word starting with a to f would be swallowed by it.
        for (int i = 0; i < 1024; ++i) out << (i ? "," : "") << "\"" << i << "\": \"\xE2\x96\x81w" << i << "\"";
        out << "}";
        // The stream would otherwise stay open until the lambda returns, and the tokenizer could
        // read a file whose end is still in the stream's buffer.
        out.close();
        return std::make_shared<const Tokenizer>(path);
    }();
    return tokenizer;
}

// Pid 0 means the calling thread, and threads started later inherit its mask, so this has to run
// before an engine is made. If the call is refused, the run goes on with the mask it had.
void pinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double cpuSeconds() {
    timespec t{};
    // Processor time of all the process's threads together. Time spent asleep or waiting for the
    // core does not count, so just the difference between two readings has a meaning.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<float> speechLike(std::size_t count) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<float>(0.2 * std::sin(2 * 3.14159265 * 220 * static_cast<double>(i) / 16000.0));
    return s;
}

PCMBuffer piece(const std::vector<float>& audio, std::size_t at, std::size_t length) {
    // Shortens the last piece to what is left. The start must not lie beyond the end of the audio,
    // or the unsigned subtraction wraps round.
    length = std::min(length, audio.size() - at);
    return {AudioFormat::monoFloat(16000), static_cast<std::int64_t>(length),
            std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                               audio.begin() + static_cast<std::ptrdiff_t>(at + length))};
}

// ---- end of utterance ------------------------------------------------------

std::unique_ptr<StreamingEouAsrManager> eouEngine(StreamingChunkSize size, std::shared_ptr<Speaker> speaker,
                                                  std::function<bool(std::int64_t chunk)> endOfUtterance = {}) {
    const auto frames = info(size).validOutputLen + 1;
    // Held by pointer because the body may be copied and runs as const; all copies then count on
    // together. Each engine gets its own counter, starting at 0.
    auto chunkCounter = std::make_shared<std::int64_t>(0);
    auto encoder = std::make_shared<Fake>(
        std::set<std::string>{"audio_signal", "audio_length", "pre_cache", "cache_last_channel", "cache_last_time",
                              "cache_last_channel_len"},
        [frames, chunkCounter](const MLFeatureProvider& p) {
            MLMultiArray encoded({1, 4, frames}, MLMultiArrayDataType::float32);
            // The number of this encoder call, from 0, travels in element 0, the first channel of
            // frame 0. The fused fake reads it back from its encoder_step, which is how it knows
            // which chunk it is decoding.
            static_cast<float*>(encoded.dataPointer())[0] = static_cast<float>((*chunkCounter)++);
            return Outputs{{"encoded_output", encoded},
                           {"new_pre_cache", in(p, "pre_cache")},
                           {"new_cache_last_channel", in(p, "cache_last_channel")},
                           {"new_cache_last_time", in(p, "cache_last_time")},
                           {"new_cache_last_channel_len", in(p, "cache_last_channel_len")}};
        });
    auto fused = std::make_shared<Fake>(
        std::set<std::string>{"targets", "h_in", "c_in", "encoder_step"},
        [speaker, endOfUtterance](const MLFeatureProvider& p) {
            const auto chunk = static_cast<std::int64_t>(in(p, "encoder_step").value(0));
            double token = 1026;
            // With an endOfUtterance test the Speaker is never asked, so the engine gets 1024 or
            // 1026 and no words. Without one, every 7th step gives a word: step 7 gives token 7,
            // and step 1001 gives token 1 after the modulo.
            if (endOfUtterance && endOfUtterance(chunk)) token = 1024;
            else if (!endOfUtterance && speaker->speak()) token = static_cast<double>(speaker->steps % 1000);
            return Outputs{{"token_id", scalar(MLMultiArrayDataType::int32, token)},
                           {"h_out", in(p, "h_in")},
                           {"c_out", in(p, "c_in")}};
        });
    auto engine = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, size);
    // One fake fills three model slots, so the Speaker's count runs on whichever of them the
    // engine calls.
    engine->useModels(encoder, fused, fused, fused, vocabulary());
    return engine;
}

// ---- English streaming -----------------------------------------------------

std::unique_ptr<StreamingNemotronAsrManager> nemotronEngine(std::int64_t chunkMs, std::shared_ptr<Speaker> speaker) {
    NemotronStreamingConfig config;
    // Ten milliseconds per mel frame here and 80 per encoder frame below. A chunk of 1120 ms gives
    // 112 mel frames, 121 in total and 14 encoder frames; 560 ms gives 56, 65 and 7. The divisions
    // drop remainders, so chunk lengths should be multiples of 80.
    config.chunkMelFrames = chunkMs / 10;
    config.chunkMs = chunkMs;
    config.totalMelFrames = config.chunkMelFrames + 9;
    const std::int64_t frames = chunkMs / 80;
    auto encoder = std::make_shared<Fake>(std::set<std::string>{"mel", "mel_length", "cache_channel", "cache_time", "cache_len"},
                                          [frames](const MLFeatureProvider& p) {
                                              // The encoded values are never filled in, because
                                              // the decoder fake below does not look at them; the
                                              // shape is what matters. The caches go back as they
                                              // came.
                                              return Outputs{{"encoded", MLMultiArray({1, 1024, frames}, MLMultiArrayDataType::float32)},
                                                             {"cache_channel_out", in(p, "cache_channel")},
                                                             {"cache_time_out", in(p, "cache_time")},
                                                             {"cache_len_out", in(p, "cache_len")}};
                                          });
    auto logitsBlank = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1025}, MLMultiArrayDataType::float32);
    // Index 1024 is one past the last vocabulary id, hence 1025 entries.
    static_cast<float*>(logitsBlank->dataPointer())[1024] = 1;
    auto decoderJoint = std::make_shared<Fake>(
        std::set<std::string>{"token", "token_length", "h_in", "c_in", "encoder"},
        [speaker, logitsBlank](const MLFeatureProvider& p) {
            MLMultiArray logits = *logitsBlank;
            if (speaker->speak()) {
                // A new array takes the place of the blank one before anything is written. Writing
                // into the copy could change the shared blank logits for later steps if copies
                // share storage.
                logits = MLMultiArray({1, 1, 1, 1025}, MLMultiArrayDataType::float32);
                static_cast<float*>(logits.dataPointer())[speaker->steps % 1000] = 1;
            }
            return Outputs{{"logits", logits}, {"h_out", in(p, "h_in")}, {"c_out", in(p, "c_in")}};
        });
    auto engine = std::make_unique<StreamingNemotronAsrManager>();
    engine->useModels(config, encoder, decoderJoint, decoderJoint, decoderJoint, vocabulary());
    return engine;
}

// ---- unified ---------------------------------------------------------------

struct UnifiedFakes {
    std::shared_ptr<InferenceModel> encoder, decoder, joint;
};

UnifiedFakes unifiedFakes(std::shared_ptr<Speaker> speaker) {
    UnifiedFakes f;
    f.encoder = std::make_shared<Fake>(std::set<std::string>{"mel", "mel_length"}, [](const MLFeatureProvider& p) {
        // One encoder frame for every eight mel frames, so 80 give 10, and 83 also give 10 because
        // the integer division drops the rest. The length below is divided as a double instead.
        const auto frames = in(p, "mel").shape()[2] / 8;
        return Outputs{{"encoder", MLMultiArray({1, 1024, frames}, MLMultiArrayDataType::float32)},
                       {"encoder_length", scalar(MLMultiArrayDataType::int32, static_cast<double>(in(p, "mel_length").value(0)) / 8)}};
    });
    f.decoder = std::make_shared<Fake>(std::set<std::string>{"targets", "target_length", "h_in", "c_in"},
                                       [](const MLFeatureProvider& p) {
                                           return Outputs{{"decoder", MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32)},
                                                          {"h_out", in(p, "h_in")},
                                                          {"c_out", in(p, "c_in")}};
                                       });
    // The joint ignores its inputs and lets the Speaker decide, so the values from the encoder and
    // decoder fakes have no effect on the transcript. Words and blanks carry the same probability
    // of 0.9.
    f.joint = std::make_shared<Fake>(std::set<std::string>{"encoder_step", "decoder_step"}, [speaker](const MLFeatureProvider&) {
        const double token = speaker->speak() ? static_cast<double>(speaker->steps % 1000) : 1024;
        return Outputs{{"token_id", scalar(MLMultiArrayDataType::int32, token)},
                       {"token_prob", scalar(MLMultiArrayDataType::float32, 0.9)}};
    });
    return f;
}

// ---- runs ------------------------------------------------------------------

constexpr double kSeconds = 60;

void feed(StreamingAsrManager& engine, const std::vector<float>& audio) {
    // 320 samples are 20 ms, so the minute makes 3000 pieces. Processing after each one lets the
    // engine work as soon as enough audio has gathered, as it would live.
    for (std::size_t at = 0; at < audio.size(); at += 320) {
        engine.appendAudio(piece(audio, at, 320));
        engine.processBufferedAudio();
    }
    // Flushes what is still buffered, inside the measured time, and keeps the compiler from
    // dropping the result.
    benchmark::DoNotOptimize(engine.finish());
}

void run(benchmark::State& state, const std::function<std::unique_ptr<StreamingAsrManager>()>& make, double chunkSeconds) {
    pinToOneCore();
    const auto audio = speechLike(static_cast<std::size_t>(kSeconds * 16000));
    double cpu = 0;
    for (auto _ : state) {
        // Made before the clock is read, so building the engine and fakes stays out of both
        // counters. The time the benchmark library prints for itself does include it. A fresh
        // engine and Speaker give each iteration the same word pattern.
        auto engine = make();
        const double start = cpuSeconds();
        feed(*engine, audio);
        cpu += cpuSeconds() - start;
    }
    const double perRun = cpu / static_cast<double>(state.iterations());
    state.counters["realtime_x"] = kSeconds / perRun;
    // Spreads the whole run, finish() included, over the chunks in the minute. With chunks of 1.12
    // s there are about 53.6, so a run of 0.6 s of processor time gives 11200 us per chunk and a
    // realtime_x of 100.
    state.counters["us_per_chunk"] = perRun * 1e6 / (kSeconds / chunkSeconds);
}

void BM_Eou(benchmark::State& state) {
    // The argument is cast straight to the enum, so the registered values 0, 1 and 2 must follow
    // its order, and the label in ArgName must match.
    const auto size = static_cast<StreamingChunkSize>(state.range(0));
    // The chunk length handed over is the shift, not the full window, because the shift is the new
    // audio each further chunk takes in.
    run(state, [&] { return eouEngine(size, std::make_shared<Speaker>()); },
        static_cast<double>(info(size).shiftSamples) / 16000);
}
BENCHMARK(BM_Eou)->Arg(0)->Arg(1)->Arg(2)->ArgName("ms160_ms320_ms1280")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Nemotron(benchmark::State& state) {
    const auto ms = state.range(0);
    run(state, [&] { return nemotronEngine(ms, std::make_shared<Speaker>()); }, static_cast<double>(ms) / 1000);
}
BENCHMARK(BM_Nemotron)->Arg(2240)->Arg(1120)->Arg(560)->ArgName("chunk_ms")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UnifiedStreaming(benchmark::State& state) {
    const auto config = UnifiedConfig::withChunk(state.range(0), state.range(1));
    run(state,
        [&] {
            const auto f = unifiedFakes(std::make_shared<Speaker>());
            auto engine = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
            engine->useModels(f.encoder, f.decoder, f.joint, vocabulary());
            return engine;
        },
        static_cast<double>(config.chunkSamples()) / 16000);
}
// The second and third rows differ just in the right value, so comparing them shows what that
// setting alone costs.
BENCHMARK(BM_UnifiedStreaming)
    ->Args({13, 13})
    ->Args({7, 7})
    ->Args({7, 1})
    ->Args({2, 2})
    ->ArgNames({"chunk", "right"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_UnifiedOffline(benchmark::State& state) {
    // Uses the same feeding in 20 ms pieces as the streaming engines. The fixed 12.96 s makes
    // us_per_chunk a cost per window, about 4.63 of them in the minute.
    run(state,
        [&] {
            const auto f = unifiedFakes(std::make_shared<Speaker>());
            auto engine = std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig::withChunk(13, 13),
                                                              UnifiedEncoderPrecision::int8);
            engine->useModels(f.encoder, f.decoder, f.joint, vocabulary());
            return engine;
        },
        12.96);
}
BENCHMARK(BM_UnifiedOffline)->Unit(benchmark::kMillisecond)->Iterations(2);

// Chunks from the end of speech to the confirmed end of utterance, with the
// default 1280 ms debounce; speech fills the first 10 chunks.
void BM_EouLatency(benchmark::State& state) {
    const auto size = static_cast<StreamingChunkSize>(state.range(0));
    std::int64_t latency = -1;
    for (auto _ : state) {
        std::int64_t chunks = 0;
        // Encoder calls 0 to 9 stand for the speech, and call 10, the eleventh, is the first to
        // report the end. The audio itself is all zeros; the fake's call number decides, which
        // matches the chunks counted here as long as each process() runs the encoder once.
        auto engine = eouEngine(size, std::make_shared<Speaker>(), [](std::int64_t chunk) { return chunk >= 10; });
        const auto& i = info(size);
        std::vector<float> window(static_cast<std::size_t>(i.chunkSamples), 0.0f);
        // The first chunk needs a full window; each later one adds a shift.
        engine->process(piece(window, 0, window.size()));
        chunks = 1;
        std::vector<float> shift(static_cast<std::size_t>(i.shiftSamples), 0.0f);
        // The limit ends the loop if the event never comes. The latency then reads 190, which
        // means no detection rather than a measurement.
        while (!engine->eouDetected() && chunks < 200) {
            engine->process(piece(shift, 0, shift.size()));
            ++chunks;
        }
        // Chunks after the ten of speech. An event on the 19th chunk gives 9, and with a shift of
        // 2560 samples that is 9 * 2560 / 16 = 1440 ms, at 16 samples per millisecond.
        latency = chunks - 10;
    }
    state.counters["latency_chunks"] = static_cast<double>(latency);
    state.counters["latency_ms"] =
        static_cast<double>(latency * info(static_cast<StreamingChunkSize>(state.range(0))).shiftSamples) / 16.0;
}
// The result is a count of chunks, not a time, and the last iteration overwrites it, so more
// iterations would add nothing to it.
BENCHMARK(BM_EouLatency)->Arg(0)->Arg(1)->Arg(2)->ArgName("ms160_ms320_ms1280")->Iterations(1);

}  // namespace

// Expands to main, which also reads the --benchmark_filter flag, so it has to stand outside the
// unnamed namespace.
BENCHMARK_MAIN();
