// Voice-activity detection over one hour of 16 kHz audio with the generated
// energy model, against the same number of model calls alone (the inputs
// prepared once, no state carried, outputs not read), measured in the same
// run, alternately, the best of five rounds each.
// Counters: detector_seconds, model_calls_seconds, ratio (target: below 1.10).
//
// The tensor library's worker threads make figures of tiny models follow the
// machine's load; for steady figures run with one thread:
//
//   OMP_NUM_THREADS=1 brookvoice_vad_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "Brookvoice/VAD/VadManager.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/VAD/TinyVadModel.h"

namespace {

using namespace brookvoice;
using Clock = std::chrono::steady_clock;

// One hour: turns of speech-like noise and silence of random lengths.
std::vector<float> oneHour() {
    std::vector<float> samples(3600 * 16000);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::uniform_int_distribution<int> turn(8000, 160000);
    bool speaking = false;
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t end = std::min(samples.size(), at + static_cast<std::size_t>(turn(random)));
        for (; at < end; ++at) samples[at] = speaking ? noise(random) : 0.0f;
        speaking = !speaking;
    }
    return samples;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_VadOneHour(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("vad-bench-" + std::to_string(::getpid()));
    const auto model = platform::ml::MLModel::load(vadtest::writeVadModel(folder / "Energy.mlmodelc"));
    VadManager vad(VadConfig::defaultConfig(), model);
    const auto audio = oneHour();
    const std::size_t chunks = (audio.size() + 4095) / 4096;

    platform::ml::MLMultiArray input({1, 4160}, platform::ml::MLMultiArrayDataType::float32);
    platform::ml::MLMultiArray hidden({1, 128}, platform::ml::MLMultiArrayDataType::float32);
    platform::ml::MLMultiArray cell({1, 128}, platform::ml::MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.begin() + 4160, static_cast<float*>(input.dataPointer()));
    const ZeroCopyFeatureProvider inputs({{"audio_input", platform::ml::MLFeatureValue(input)},
                                          {"hidden_state", platform::ml::MLFeatureValue(hidden)},
                                          {"cell_state", platform::ml::MLFeatureValue(cell)}});

    double detector = 1e9, calls = 1e9;
    std::size_t speech = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto start = Clock::now();
            for (std::size_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(model->prediction(inputs));
            calls = std::min(calls, seconds(start));

            start = Clock::now();
            const auto results = vad.processAudioSamples(audio);
            detector = std::min(detector, seconds(start));
            speech = 0;
            for (const auto& r : results) speech += r.isVoiceActive;
        }
        state.SetIterationTime(detector);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["speech_chunks"] = static_cast<double>(speech);
    state.counters["detector_seconds"] = detector;
    state.counters["model_calls_seconds"] = calls;
    state.counters["ratio"] = detector / calls;
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_VadOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
