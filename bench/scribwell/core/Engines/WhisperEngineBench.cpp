// The same audio and the same generated model through our Whisper engine
// (file decoding, chunking, a dedicated thread per decode, segment mapping)
// and through whisper.cpp's own API on samples already in memory, for 20 s
// and for 10 minutes of audio (the argument, in seconds). The difference is
// what the engine adds; the target is at most 1.05x direct.
//
// Both start from a fresh context and run the same number of decodes: a
// random model's output, and so its decode time, follows the context's
// sampling state, which is the same sequence for both.
// BM_WhisperEngineAgainstDirectInTurns alternates the two run by run and
// reports the median of the pairwise ratios (x_direct). Run it on a quiet
// machine (or with OMP_WAIT_POLICY=PASSIVE on a shared one): whisper.cpp's
// threads spin while they wait, so other load swamps the difference.
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/crypto/Sha256.h"
#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"

namespace fs = std::filesystem;
using namespace scribwell;

namespace {

struct Setup {
    fs::path dir;
    fs::path model;
    fs::path audio;
    std::vector<float> samples;

    explicit Setup(int seconds)
        : dir(fs::temp_directory_path() / ("scribwell-whisper-bench-" + std::to_string(seconds))),
          model(dir / "models" / "ggml-tiny.bin"),
          audio(dir / "speech.wav") {
        fs::create_directories(model.parent_path());
        testsupport::writeTinyWhisperModel(model);
        const int rate = 16000;
        samples.resize(static_cast<size_t>(rate) * seconds);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate));
        auto writer = platform::AudioFileWriter::create(audio, platform::AudioFileWriter::Format::wav16, rate, 1);
        writer->write(samples.data(), static_cast<int64_t>(samples.size()));
        writer->close();
        // The direct run gets exactly the samples the engine decodes from the
        // file (16-bit rounding changes what a random model emits).
        samples = *WhisperPCMReader(audio, 9600000).nextChunk();
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Setup& setup(int seconds) {
    static std::map<int, std::unique_ptr<Setup>> made;
    auto& slot = made[seconds];
    if (!slot) slot = std::make_unique<Setup>(seconds);
    return *slot;
}

// whisper.cpp called directly on the samples already in memory.
struct Direct {
    whisper_context* ctx;
    explicit Direct(const Setup& s) {
        whisper_context_params cparams = whisper_context_default_params();
        cparams.use_gpu = true;
        ctx = whisper_init_from_file_with_params(s.model.c_str(), cparams);
    }
    ~Direct() { whisper_free(ctx); }
    int run(const Setup& s) {
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
        p.no_context = true;
        p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
        p.language = "en";
        whisper_full(ctx, p, s.samples.data(), static_cast<int>(s.samples.size()));
        int n = whisper_full_n_segments(ctx);
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(whisper_full_get_segment_text(ctx, i));
        return n;
    }
};

void BM_WhisperCppDirect(benchmark::State& state) {
    auto& s = setup(static_cast<int>(state.range(0)));
    Direct direct(s);
    for (auto _ : state) state.counters["segments"] = direct.run(s);
}

void BM_WhisperEngine(benchmark::State& state) {
    auto& s = setup(static_cast<int>(state.range(0)));
    VerifiedModelStore::Manifest manifest{"tiny", s.model.filename().string(), std::string(40, '0'), "http://127.0.0.1:1/",
                                          static_cast<int64_t>(fs::file_size(s.model)), platform::Sha256::hexOfFile(s.model)};
    WhisperEngine engine(WhisperModelStore(s.model.parent_path(), manifest), WhisperRuntime::makeWhisperCPP(), {"en"}, 600);
    engine.prepare();
    for (auto _ : state) state.counters["segments"] = static_cast<double>(engine.transcribe(s.audio).size());
    engine.release();
}

// Direct and engine in turns, run by run (WHISPER_BENCH_PAIRS pairs, 5 by
// default, after one pair that is not counted): the medians and the median
// of the pairwise ratios (x_direct), so that a change in the machine's load
// touches both alike.
void BM_WhisperEngineAgainstDirectInTurns(benchmark::State& state) {
    auto& s = setup(static_cast<int>(state.range(0)));
    VerifiedModelStore::Manifest manifest{"tiny", s.model.filename().string(), std::string(40, '0'), "http://127.0.0.1:1/",
                                          static_cast<int64_t>(fs::file_size(s.model)), platform::Sha256::hexOfFile(s.model)};
    WhisperEngine engine(WhisperModelStore(s.model.parent_path(), manifest), WhisperRuntime::makeWhisperCPP(), {"en"}, 600);
    engine.prepare();
    Direct direct(s);
    auto timed = [](auto&& run) {
        const auto started = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const char* text = std::getenv("WHISPER_BENCH_PAIRS");
    const int pairs = text ? std::max(1, std::atoi(text)) : 5;
    for (auto _ : state) {
        engine.transcribe(s.audio), direct.run(s);  // warm-up pair
        std::vector<double> engineTimes, directTimes, ratios;
        for (int i = 0; i < pairs; ++i) {
            engineTimes.push_back(timed([&] { benchmark::DoNotOptimize(engine.transcribe(s.audio)); }));
            directTimes.push_back(timed([&] { direct.run(s); }));
            ratios.push_back(engineTimes.back() / directTimes.back());
        }
        state.SetIterationTime(median(engineTimes));
        state.counters["engine_ms"] = median(engineTimes) * 1e3;
        state.counters["direct_ms"] = median(directTimes) * 1e3;
        state.counters["x_direct"] = median(ratios);
    }
    engine.release();
}

}  // namespace

BENCHMARK(BM_WhisperEngineAgainstDirectInTurns)->Arg(20)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Direct and engine in turns (20 s, then 10 minutes), so a change in the
// machine's speed touches both alike.
BENCHMARK(BM_WhisperCppDirect)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WhisperEngine)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WhisperCppDirect)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WhisperEngine)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
