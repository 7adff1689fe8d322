// Voice-activity detection over one hour of 16 kHz audio with the generated
// energy model, against the model calls alone on the same hour (each call
// given its chunk with the 64 samples before it; no state carried, no output
// read, nothing kept), in turn in the same run,
// the best of five rounds each. Counters: detector_seconds,
// model_calls_seconds, ratio (target: below 1.10), and the same in the
// thread's processor time (cpu_ratio), which other processes on a busy
// machine do not inflate.
//
// The tensor library's worker threads make figures of tiny models follow the
// machine's load; for steady figures run with one thread:
//
//   OMP_NUM_THREADS=1 brookvoice_vad_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "bench/Brookvoice/ThreadTiming.h"
#include "Brookvoice/VAD/VadManager.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/VAD/TinyVadModel.h"

namespace {

using namespace brookvoice;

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

using benchsupport::Timing;

void BM_VadOneHour(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("vad-bench-" + std::to_string(::getpid()));
    const auto model = platform::ml::MLModel::load(vadtest::writeVadModel(folder / "Energy.mlmodelc"));
    VadManager vad(VadConfig::defaultConfig(), model);
    const auto audio = oneHour();
    const std::size_t chunks = (audio.size() + 4095) / 4096;

    platform::ml::MLMultiArray input({1, 4160}, platform::ml::MLMultiArrayDataType::float32);
    platform::ml::MLMultiArray hidden({1, 128}, platform::ml::MLMultiArrayDataType::float32);
    platform::ml::MLMultiArray cell({1, 128}, platform::ml::MLMultiArrayDataType::float32);
    auto* inputData = static_cast<float*>(input.dataPointer());
    const ZeroCopyFeatureProvider inputs({{"audio_input", platform::ml::MLFeatureValue(input)},
                                          {"hidden_state", platform::ml::MLFeatureValue(hidden)},
                                          {"cell_state", platform::ml::MLFeatureValue(cell)}});

    // The model calls alone, then the detector, in turn, the best of five
    // rounds each; wall time and the thread's own processor time (which a
    // busy machine's other processes do not inflate).
    Timing calls, detector;
    std::size_t speech = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            Timing call;
            for (std::size_t i = 0; i < chunks; ++i) {
                // Each call is given its chunk and the 64 samples before it.
                const std::size_t from = i == 0 ? 0 : i * 4096 - 64;
                std::memcpy(inputData, audio.data() + from, std::min<std::size_t>(4160, audio.size() - from) * sizeof(float));
                benchmark::DoNotOptimize(model->prediction(inputs));
            }
            calls.keepBest(call.stop());

            Timing run;
            const auto results = vad.processAudioSamples(audio);
            detector.keepBest(run.stop());
            speech = 0;
            for (const auto& r : results) speech += r.isVoiceActive;
        }
        state.SetIterationTime(detector.wall);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["speech_chunks"] = static_cast<double>(speech);
    state.counters["detector_seconds"] = detector.wall;
    state.counters["model_calls_seconds"] = calls.wall;
    state.counters["ratio"] = detector.wall / calls.wall;
    state.counters["detector_cpu_seconds"] = detector.cpu;
    state.counters["model_calls_cpu_seconds"] = calls.cpu;
    state.counters["cpu_ratio"] = detector.cpu / calls.cpu;
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_VadOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
