// Each synthesis engine's own work per second of speech, beside the time its
// stage models take, on tiny generated stage models whose cost is close to
// nothing; and the StyleTTS2 reference mel of one minute of 24 kHz audio
// against the torchaudio reference in the same run (one thread each).
//
//   tts_engines_bench --benchmark_repetitions=3
//
// Counters: overhead_ms_per_s is the engine's time outside model calls per
// second of speech produced; overhead_pct_of_realtime the same as a share of
// one real-time second; models_ms_per_s the model calls' time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Brookvoice/TTS/Kokoro/KokoroAneManager.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Manager.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "tests/Brookvoice/TTS/Kokoro/KokoroFixtures.h"
#include "tests/Brookvoice/TTS/StyleTTS2/StyleTTS2Fixtures.h"
#include "tests/Brookvoice/TTS/Supertonic3/Supertonic3Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both times must cover the same passes as the speech, which has to be longer than zero. Because
// all three are sums over the loop, the ratios do not depend on the number of iterations. Example:
// 600 ms in total, 350 ms in models and 10 s of speech give 25 ms overhead and 35 ms model time
// per second.
void report(benchmark::State& state, double totalMs, double modelMs, double speechSeconds) {
    const double overhead = (totalMs - modelMs) / speechSeconds;
    state.counters["overhead_ms_per_s"] = overhead;
    // One real-time second is 1000 ms, so ms per second divided by 10 is a percentage: 25 ms is
    // 2.5 %.
    state.counters["overhead_pct_of_realtime"] = overhead / 10.0;
    state.counters["models_ms_per_s"] = modelMs / speechSeconds;
}

void BM_KokoroOverhead(benchmark::State& state) {
    // Declared before the manager and so destroyed after it, which keeps the folder object alive
    // for as long as the manager exists.
    testsupport::TempDir dir;
    kokorotest::writeRepository(kokorotest::repoFolder(dir.path(), "english"), "english");
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, dir.path());
    const std::string phonemes(400, 'a');
    manager.synthesizeFromPhonemesDetailed(phonemes);  // load once
    double total = 0, models = 0, speech = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = manager.synthesizeFromPhonemesDetailed(phonemes);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The result carries its own stage timings, so model time is tied to exactly the call that
        // was just measured.
        models += result.timings.totalMs();
        speech += result.durationSeconds();
    }
    report(state, total, models, speech);
    state.SetLabel("400 phonemes, ~10 s of speech per pass");
}
BENCHMARK(BM_KokoroOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The repository is written into a subfolder while the store is given the parent. Loading the
// store, computing the reference mel and one warm-up synthesis all come before the loop, which
// leaves only repeated synthesis inside it.
void BM_StyleTTS2Overhead(benchmark::State& state) {
    testsupport::TempDir dir;
    styletest::writeRepository(dir.path() / "styletts2", true);
    auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), platform::ml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    const auto mel = StyleTTS2MelExtractor::standard().compute(std::vector<float>(24000 * 3, 0.1f));
    const std::vector<std::int32_t> ids(200, 43);
    // Uses the same ids, mel and settings as the timed calls, so the bucket they need is already
    // loaded when the loop starts.
    synthesizer.synthesize(ids, mel.first, mel.second, 0.3f, 0.7f, 1);  // loads the bucket
    double total = 0, models = 0, speech = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto samples = synthesizer.synthesize(ids, mel.first, mel.second, 0.3f, 0.7f, 1);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Covers the latest synthesis only, so it has to be read after each call and before the
        // next one; reading it once after the loop would miss the earlier passes.
        models += StyleTTS2Synthesizer::lastPredictionMilliseconds();
        speech += double(samples.size()) / 24000.0;
    }
    report(state, total, models, speech);
    state.SetLabel("200 tokens, 5 s of speech per pass");
}
BENCHMARK(BM_StyleTTS2Overhead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Supertonic3Overhead(benchmark::State& state) {
    testsupport::TempDir dir;
    supertonictest::writeRepository(dir.path() / "supertonic-3");
    const fs::path styleFile = dir.path() / "style.json";
    supertonictest::writeVoiceStyle(styleFile, 0.06f);
    const auto style = Supertonic3VoiceStyle::load(styleFile);
    Supertonic3Manager manager(dir.path(), platform::ml::MLComputeUnits::cpuOnly);
    manager.initialize();
    std::string text;
    // Four copies of one sentence make the text long enough to be more than a single short
    // utterance.
    for (int i = 0; i < 4; ++i)
        text += "The quick brown fox jumps over the lazy dog, and then it runs far away into the woods. ";
    manager.synthesize(text, "en", style);  // loads the buckets
    double total = 0, models = 0, speech = 0;
    for (auto _ : state) {
        // This counter keeps adding up across calls, the warm-up included, so each pass takes the
        // difference: 120 ms before and 150 ms after means 30 ms for this pass.
        const double modelsBefore = Supertonic3Synthesizer::predictionMilliseconds();
        const auto start = Clock::now();
        const auto result = manager.synthesize(text, "en", style);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        models += Supertonic3Synthesizer::predictionMilliseconds() - modelsBefore;
        // The rate here is 44,100 samples per second, not the 24,000 of the StyleTTS2 benchmark,
        // so 88,200 samples count as 2 s.
        speech += double(result.samples.size()) / 44100.0;
    }
    report(state, total, models, speech);
    // Average over the passes; the iteration count is read after the loop, when it is final.
    state.counters["speech_s_per_pass"] = speech / double(state.iterations());
    state.SetLabel("4 sentences, 8 steps, bucketed estimator");
}
BENCHMARK(BM_Supertonic3Overhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built on first use and then shared, so both mel benchmarks work on identical samples. The fixed
// seed makes the signal the same from run to run.
const std::vector<float>& oneMinute() {
    static const std::vector<float> audio = [] {
        std::vector<float> a(24000 * 60);
        std::uint32_t seed = 99;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type
            // would overflow with undefined behaviour.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly, and dividing by 2^24 gives a value in [0, 1),
            // so the noise lies within 0.05 of zero. For i = 0 the seed becomes 1178692198, its
            // top bits 4604266, the fraction 0.2744 and the sample about -0.0226.
            a[i] = 0.4f * std::sin(float(i) * 0.1f) + (float(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
        }
        return a;
    }();
    return audio;
}

void BM_StyleTTS2MelOurs(benchmark::State& state) {
    const auto extractor = StyleTTS2MelExtractor::standard();
    for (auto _ : state) {
        auto result = extractor.compute(oneMinute());
        benchmark::DoNotOptimize(result.first.data());
    }
    state.SetLabel("1 min at 24 kHz, single thread");
}
BENCHMARK(BM_StyleTTS2MelOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes the audio to the Python script through a file, takes the time from the script's printed
// output, and on the first pass compares the mel it wrote with the one computed here.
void BM_StyleTTS2MelReferenceTorchaudio(benchmark::State& state) {
    testsupport::TempDir dir;
    const auto in = dir.path() / "in.f32", out = dir.path() / "out.f32";
    const auto& audio = oneMinute();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * sizeof(float)));
    const std::string command =
        std::string("OMP_NUM_THREADS=1 /usr/bin/python3 ") + STYLETTS2_MEL_REFERENCE + " " + in.string() + " " + out.string();
    // A negative value means not compared yet. The comparison leaves zero or more, so it runs only
    // on the first pass.
    double worst = -1;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double frames = 0, seconds = 0;
        // The script must print two numbers, a frame count and its seconds. If the pipe does not
        // open or either number is missing, the pipe is closed where there is one and the loop is
        // left by hand, since SkipWithError does not end it.
        if (!pipe || std::fscanf(pipe, "%lf %lf", &frames, &seconds) != 2) {
            if (pipe) pclose(pipe);
            state.SkipWithError("the reference script failed");
            return;
        }
        pclose(pipe);
        // The script's own figure is reported, not the time spent waiting on the pipe, so starting
        // the process and the comparison below do not count.
        state.SetIterationTime(seconds);
        if (worst < 0) {
            std::ifstream file(out, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), {});
            const auto ours = StyleTTS2MelExtractor::standard().compute(audio).first;
            // The file must hold 4 bytes for each value computed here: 8000 values need 32,000
            // bytes. Any other size sets 1e9, which also stops the loop below from reading past
            // the end of the bytes.
            worst = bytes.size() == ours.size() * 4 ? 0 : 1e9;
            for (std::size_t i = 0; i < ours.size() && worst < 1e9; ++i) {
                float reference;
                // Copying the bytes avoids reading a float through a char pointer, which alignment
                // and aliasing rules do not allow in general.
                std::memcpy(&reference, bytes.data() + i * 4, 4);
                worst = std::max(worst, double(std::fabs(reference - ours[i])));
            }
        }
    }
    state.counters["max_abs_difference"] = worst;
    state.SetLabel("torchaudio, 1 thread");
}
BENCHMARK(BM_StyleTTS2MelReferenceTorchaudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
