// The log-mel features of 10 minutes of 16 kHz audio (128 bands, DFT 512,
// hop 160, window 400), ours against the torchaudio reference with the same
// parameters. Both run on one thread; the reference's time is its own
// measurement of the computation (without interpreter start and file I/O).
//
//   brookvoice_foundation_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

namespace {

constexpr std::size_t samples = 16000 * 600;

// Made once, on the first call, and shared by both benchmarks. Each calls it before its loop, so
// making the audio is not measured.
const std::vector<float>& tenMinutes() {
    static const std::vector<float> audio = [] {
        std::vector<float> a(samples);
        std::uint32_t seed = 99;
        for (std::size_t i = 0; i < samples; ++i) {
            // The unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same
            // on every platform.
            seed = seed * 1664525u + 1013904223u;
            a[i] = 0.4f * std::sin(static_cast<float>(i) * 0.1f) + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
        }
        return a;
    }();
    return audio;
}

void BM_MelOurs(benchmark::State& state) {
    // Uses the default parameters. The reference gets its own as text in its command line, so a
    // change of the defaults has to be repeated there.
    brookvoice::AudioMelSpectrogram mel;
    const auto& audio = tenMinutes();
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.SetLabel("10 min, single thread");
}
BENCHMARK(BM_MelOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MelReferenceTorchaudio(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("mel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.f32", out = dir / "out.f32";
    const auto& audio = tenMinutes();
    // Raw floats without a header, in the machine's byte order. The temporary stream closes here,
    // before the script is started.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                              static_cast<std::streamsize>(audio.size() * sizeof(float)));
    const std::string command = std::string("OMP_NUM_THREADS=1 /usr/bin/python3 ") + MEL_REFERENCE_SCRIPT + " " +
                                in.string() + " " + out.string() + " 16000 128 512 160 400 0.97 5.9604645e-08 additive 0";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double frames = 0, seconds = 0;
        // Here the script prints two numbers, the frame count and the seconds. Anything else on
        // its output first counts as a failure, as does a script that ends without printing.
        if (!pipe || std::fscanf(pipe, "%lf %lf", &frames, &seconds) != 2) {
            if (pipe) pclose(pipe);
            state.SkipWithError("the reference script failed");
            break;
        }
        // Waits for the script to end, so rounds do not overlap and compete for the processor.
        pclose(pipe);
        state.SetIterationTime(seconds);
    }
    // Reached after a failed round too, since the loop is left by break.
    std::filesystem::remove_all(dir);
    state.SetLabel("torchaudio, 1 thread");
}
// Three rounds, each a new process that computes the whole ten minutes once.
BENCHMARK(BM_MelReferenceTorchaudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
