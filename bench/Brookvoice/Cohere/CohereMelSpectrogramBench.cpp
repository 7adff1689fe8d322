// The Cohere front end (pre-emphasis, FFT, Slaney mel, log, per-band
// normalisation) on one 35-second window and on 10 minutes of 16 kHz audio,
// ours against the same computation in torch/torchaudio (float32). Both run
// on one thread; the reference's time is its own measurement of the
// computation (without interpreter start and file I/O).
//
//   brookvoice_cohere_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Brookvoice/Cohere/CohereMelSpectrogram.h"

namespace {

// The values are positional and appear again, in the same order, as text in the reference's
// command line. Change both together, or the two benchmarks no longer compute the same thing.
const brookvoice::CohereMelSpectrogram::Config config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f,
                                                      5.9604645e-08f, 1e-5f};

// The seed is fixed, so both benchmarks get identical samples for the same length.
std::vector<float> audioOf(std::size_t samples) {
    std::vector<float> a(samples);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed fit a float exactly and give a value from 0 up to 1.
        // Shifted and scaled, the noise lies within 0.05 of zero, on a sine of amplitude 0.4.
        a[i] = 0.4f * std::sin(static_cast<float>(i) * 0.1f) + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
    }
    return a;
}

void BM_CohereMelOurs(benchmark::State& state) {
    // Built before the loop, so the setup done in the constructor is not measured.
    const brookvoice::CohereMelSpectrogram mel(config);
    const auto audio = audioOf(static_cast<std::size_t>(state.range(0)) * 16000);
    for (auto _ : state) {
        auto result = mel.compute(audio);
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.SetLabel(std::to_string(state.range(0)) + " s, single thread");
}
BENCHMARK(BM_CohereMelOurs)->Arg(35)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CohereMelReferenceTorchaudio(benchmark::State& state) {
    // The process id keeps the files of runs going on at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("cohere-mel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.f32", out = dir / "out.f32";
    const auto audio = audioOf(static_cast<std::size_t>(state.range(0)) * 16000);
    // The stream is a temporary that closes at the end of this statement, so the samples are
    // flushed before the script opens the file.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                              static_cast<std::streamsize>(audio.size() * sizeof(float)));
    const std::string command = std::string("OMP_NUM_THREADS=1 /usr/bin/python3 ") + COHERE_MEL_REFERENCE_SCRIPT + " " +
                                in.string() + " " + out.string() +
                                " 16000 400 160 128 0 8000 0.97 2 5.9604645e-08 1e-05 float32";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double frames = 0, valid = 0, seconds = 0;
        // The script has to print three numbers first: frames, valid and seconds. Only the last is
        // used; the others are read to get to it.
        if (!pipe || std::fscanf(pipe, "%lf %lf %lf", &frames, &valid, &seconds) != 3) {
            if (pipe) pclose(pipe);
            state.SkipWithError("the reference script failed");
            // Leaves the loop and not the function, so the directory is still removed below.
            break;
        }
        pclose(pipe);
        // The script's own figure replaces the time of the loop, which would include starting
        // Python and reading the files.
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(dir);
    state.SetLabel(std::to_string(state.range(0)) + " s, torchaudio, 1 thread");
}
BENCHMARK(BM_CohereMelReferenceTorchaudio)->Arg(35)->Arg(600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
