// The live recogniser's own cost, with in-process fake models that honour
// the model contract (names, shapes, caches) and answer at once or after a
// fixed time.
//
//   streaming_session_bench --benchmark_filter=Live      10 minutes of both
//       tracks through the live coordinator as 48 kHz buffers of 100 ms, on
//       one core; reports the real-time factor from the processor time used,
//       and per chunk the session's own cost beside the cost of the model calls
//   streaming_session_bench --benchmark_filter=Session   the same for one
//       recogniser fed 16 kHz audio in 20 ms pieces, on one core
//   streaming_session_bench --benchmark_filter=Prefetch  a fixed-cost encoder
//       (10 ms) and decoder step (0.5 ms) on audio that arrives ten chunks at
//       a time, with the next chunk's encoder work run ahead and without
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/env/Environment.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"

using namespace brookvoice;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds spent inside model calls, and the encoder calls made for whole
// chunks of audio (a segment's zero-padded tail is not counted).
std::atomic<std::int64_t> modelNanos{0};
std::atomic<std::int64_t> encoderCalls{0};

struct CallTimer {
    Clock::time_point start = Clock::now();
    ~CallTimer() {
        modelNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }
};

void wait(std::chrono::microseconds cost) {
    if (cost.count() > 0) std::this_thread::sleep_for(cost);
}

MLMultiArray input(const MLFeatureProvider& in, const std::string& name) { return in.featureValue(name)->multiArrayValue(); }

class Fake : public InferenceModel {
public:
    Fake(std::set<std::string> inputs, std::chrono::microseconds cost) : inputs_(std::move(inputs)), cost_(cost) {}
    std::set<std::string> inputNames() const override { return inputs_; }

protected:
    std::set<std::string> inputs_;
    std::chrono::microseconds cost_;
};

// 14 encoder frames per chunk, 1024 wide, with the carried caches passed on;
// the length cache counts the stream's chunks, and frame 0 carries the count.
class FakeEncoder final : public Fake {
public:
    using Fake::Fake;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& in, const MLPredictionOptions&) const override {
        CallTimer timer;
        ++encoderCalls;
        wait(cost_);
        const auto length = input(in, "cache_len");
        MLMultiArray next({1}, MLMultiArrayDataType::int32);
        const std::int32_t count = static_cast<const std::int32_t*>(length.dataPointer())[0];
        static_cast<std::int32_t*>(next.dataPointer())[0] = count + 1;
        MLMultiArray encoded({1, 1024, 14}, MLMultiArrayDataType::float32);
        static_cast<float*>(encoded.dataPointer())[0] = static_cast<float>(count);
        return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLMultiArray>{
            {"encoded", encoded},
            {"cache_channel_out", input(in, "cache_channel")},
            {"cache_time_out", input(in, "cache_time")},
            {"cache_len_out", next}});
    }
};

// The argmax-fused decoder and joint: one word on the first frame of every
// chunk (the state remembers the chunk it spoke on), each word new, so that
// the two tracks never look alike to the echo filter.
class FakeDecoderJoint final : public Fake {
public:
    using Fake::Fake;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& in, const MLPredictionOptions&) const override {
        CallTimer timer;
        wait(cost_);
        const float chunk = static_cast<const float*>(input(in, "encoder").dataPointer())[0];
        const auto hIn = input(in, "h_in");
        MLMultiArray token({1}, MLMultiArrayDataType::int32);
        MLMultiArray h = hIn;
        std::int32_t id = 13087;
        if (chunk > 0 && static_cast<const float*>(hIn.dataPointer())[0] != chunk) {
            id = static_cast<std::int32_t>(words_++ % kWords);
            h = MLMultiArray(hIn.shape(), MLMultiArrayDataType::float32);
            static_cast<float*>(h.dataPointer())[0] = chunk;
        }
        static_cast<std::int32_t*>(token.dataPointer())[0] = id;
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"token_id", token}, {"h_out", h}, {"c_out", input(in, "c_in")}});
    }
    static constexpr int kWords = 13000;

private:
    mutable std::atomic<std::int64_t> words_{0};
};

std::shared_ptr<const SharedNemotronMultilingualModels> fakeModels(std::chrono::microseconds encoderCost,
                                                                   std::chrono::microseconds stepCost) {
    static const fs::path vocabulary = [] {
        const fs::path path = fs::temp_directory_path() / "streaming-bench-tokenizer.json";
        std::ofstream out(path);
        out << "{";
        for (int i = 0; i < FakeDecoderJoint::kWords; ++i)
            out << (i ? "," : "") << "\"" << i << "\": \"\xE2\x96\x81w" << i << "\"";
        out << "}";
        return path;
    }();
    auto set = std::make_shared<SharedNemotronMultilingualModels>();
    set->encoder = std::make_shared<FakeEncoder>(
        std::set<std::string>{"mel", "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"}, encoderCost);
    set->decoderJointArgmax = std::make_shared<FakeDecoderJoint>(
        std::set<std::string>{"token", "token_length", "h_in", "c_in", "encoder"}, stepCost);
    set->tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(vocabulary, std::vector<std::int64_t>{});
    return set;
}

// Keeps the benchmark and every thread it starts on one processor.
void pinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

std::vector<float> speechLike(std::size_t count, double rate) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<float>(0.2 * std::sin(2 * 3.14159265 * 220 * static_cast<double>(i) / rate) *
                                  (0.6 + 0.4 * std::sin(static_cast<double>(i) / rate * 3)));
    return s;
}

void report(benchmark::State& state, double audioSeconds, double elapsedSeconds, double chunks, double streams) {
    const double perRun = elapsedSeconds / static_cast<double>(state.iterations());
    const double model = static_cast<double>(modelNanos.load()) / 1e3 / static_cast<double>(state.iterations());
    state.counters["realtime_x"] = audioSeconds / perRun;
    state.counters["session_us_per_chunk"] = (perRun * 1e6 - model) / (chunks * streams);
    state.counters["model_calls_us_per_chunk"] = model / (chunks * streams);
}

// One recogniser, 10 minutes of 16 kHz audio in 20 ms pieces.
void BM_Session10Minutes(benchmark::State& state) {
    pinToOneCore();
    const auto models = fakeModels({}, {});
    const auto audio = speechLike(600 * 16000, 16000);
    modelNanos = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        Manager manager;
        manager.loadFromShared(*models);
        std::size_t fed = 0;
        for (std::size_t at = 0; at < audio.size(); at += 320) {
            manager.process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(320, audio.size() - at)));
            // A segment closes now and then, as live transcription closes them.
            if (++fed % 3000 == 0) manager.finish();
        }
        benchmark::DoNotOptimize(manager.finish());
    }
    report(state, 600, std::chrono::duration<double>(Clock::now() - started).count(), 600.0 / 1.12, 1);
}
BENCHMARK(BM_Session10Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Both tracks through the coordinator as 48 kHz buffers on one core. The
// feeder sees the recognisers' progress only chunk by chunk and must stay
// inside the 48-buffer queues, so it hands over 100 ms buffers and keeps
// each track at most one chunk and a bit (about 23 buffers) ahead. The
// real-time factor comes from the processor time the process used.
void BM_LiveCoordinator10Minutes(benchmark::State& state) {
    pinToOneCore();
    const auto models = fakeModels({}, {});
    const fs::path root = fs::temp_directory_path() / "streaming-bench-models";
    const auto language = std::string("en-US");
    scribwell::LiveTranscriptionModelStore store(root);
    const fs::path variant = store.variantDirectory(language);
    fs::create_directories(variant / "encoder.mlmodelc");
    fs::create_directories(variant / "decoder_joint_argmax.mlmodelc");
    std::ofstream(variant / "metadata.json") << "{}";
    std::ofstream(variant / "tokenizer.json") << "{}";

    const auto audio = speechLike(48000 * 10, 48000);  // ten seconds, repeated
    auto buffer = scribwell::PcmBuffer::make(scribwell::AudioFormat::monoFloat(48000), 4800);
    buffer->setFrameLength(4800);
    const std::int64_t buffers = 600 * 10;
    modelNanos = 0;
    double cpu = 0;
    for (auto _ : state) {
        scribwell::LiveTranscriptionCoordinator::Options options;
        options.preload = [&](const fs::path&) { return models; };
        scribwell::LiveTranscriptionCoordinator coordinator(store, options);
        scribwell::LiveAudioBufferRelay mic, system;
        std::atomic<bool> attached{false}, stopped{false};
        std::string why;
        encoderCalls = 0;
        coordinator.beginRecording(
            true, language,
            [&](const scribwell::LiveTranscriptionCoordinator::Snapshot& s) {
                using Kind = scribwell::LiveTranscriptionCoordinator::Status::Kind;
                if (s.status.kind != Kind::live && s.status.kind != Kind::loading && s.status.kind != Kind::idle && !stopped) {
                    why = s.status.line();
                    stopped = true;
                }
            },
            [&](std::optional<scribwell::LiveTranscriptionCoordinator::SessionSinks> s) {
                mic.install(s ? s->mic : scribwell::LiveAudioBufferRelay::Sink{});
                system.install(s ? s->system : scribwell::LiveAudioBufferRelay::Sink{});
                if (s) attached = true;
            });
        while (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double cpuStart = processCpuSeconds();
        const std::int64_t chunkSamples = 17920;
        for (std::int64_t b = 0; b < buffers && !stopped; ++b) {
            const std::size_t at = static_cast<std::size_t>(b % 100) * 4800;
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), 4800, buffer->floatData());
            mic.forward(*buffer);
            system.forward(*buffer);
            const std::int64_t chunksFed = (b + 1) * 1600 / chunkSamples * 2;
            while (chunksFed - encoderCalls.load() > 1 && !stopped) std::this_thread::yield();
        }
        const std::int64_t all = buffers * 1600 / chunkSamples * 2;
        while (encoderCalls.load() < all && !stopped) std::this_thread::yield();
        cpu += processCpuSeconds() - cpuStart;
        coordinator.finishRecording();
        if (stopped) state.SkipWithError(("the pipeline stopped: " + why).c_str());
    }
    const double perRun = cpu / static_cast<double>(state.iterations());
    const double model = static_cast<double>(modelNanos.load()) / 1e3 / static_cast<double>(state.iterations());
    const double chunks = 2 * 600.0 / 1.12;
    // Audio seconds (of both tracks at once) per processor second.
    state.counters["realtime_x"] = 600 / perRun;
    state.counters["session_us_per_chunk"] = (perRun * 1e6 - model) / chunks;
    state.counters["model_calls_us_per_chunk"] = model / chunks;
    fs::remove_all(root);
}
BENCHMARK(BM_LiveCoordinator10Minutes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Audio that arrives ten chunks at a time (a recogniser catching up): the
// next chunk's mel and encoder run while this chunk is decoded.
void BM_Prefetch(benchmark::State& state) {
    const bool prefetch = state.range(0) != 0;
    platform::Environment::Map environment;
    if (!prefetch) environment["BROOKVOICE_DISABLE_TRIPLE_STAGE"] = "1";
    platform::Environment::Scope scope(environment);
    const auto models = fakeModels(std::chrono::microseconds(10000), std::chrono::microseconds(500));
    const auto audio = speechLike(17920 * 10, 16000);
    const auto started = Clock::now();
    for (auto _ : state) {
        Manager manager;
        manager.loadFromShared(*models);
        for (int block = 0; block < 4; ++block) manager.process(audio);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    state.counters["ms_per_chunk"] = elapsed / (40.0 * static_cast<double>(state.iterations()));
    state.SetLabel(prefetch ? "next chunk run ahead" : "no run ahead");
}
BENCHMARK(BM_Prefetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
