// One hour of live audio through the sliding-window recogniser with
// zero-cost fake models, on one processor core, against real time (the
// reference: an hour of audio arrives in 3600 s).
//
//   full_decode    the batch recogniser's own inference path (preprocessor,
//                  encoder and greedy decode loop over in-process fake models
//                  that cost nothing)
//   windowing_only the model call replaced by a fixed answer: the queue,
//                  conversion, windows, duplicate removal, timings and text
//
// x_real_time is 3600 s divided by the wall time from the first buffer to the
// returned transcript; the issue asks for at least 200.
#include <sched.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "bench/Brookvoice/ASR/FakeAsrBundle.h"

using namespace brookvoice;

namespace {

constexpr std::int64_t kSeconds = 3600;
constexpr std::int64_t kBufferSamples = 1600;  // 100 ms

// Every process thread started from here on runs on the first allowed core.
void pinToOneCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

class FixedAnswer final : public WindowInference {
public:
    WindowInferenceResult infer(AsrManager&, const std::vector<float>&, std::int64_t, TdtDecoderState&, bool,
                                std::stop_token) override {
        WindowInferenceResult result;
        for (std::int64_t i = 0; i < 20; ++i) {
            result.hypothesis.ySequence.push_back(100 + (next_++ % 500));
            result.hypothesis.timestamps.push_back(i * 9);
            result.hypothesis.tokenConfidences.push_back(0.9f);
        }
        result.encoderSequenceLength = 188;
        return result;
    }

private:
    std::int64_t next_ = 0;
};

// The hour of 100 ms buffers, made once.
const std::vector<PCMBuffer>& hour() {
    static const std::vector<PCMBuffer> buffers = [] {
        const auto audio = asrbench::clockAudio(kSeconds * 16000);
        std::vector<PCMBuffer> out;
        for (std::size_t at = 0; at < audio.size(); at += kBufferSamples)
            out.push_back(PCMBuffer{AudioFormat::monoFloat(16000), kBufferSamples,
                                    std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                       audio.begin() + static_cast<std::ptrdiff_t>(at + kBufferSamples))});
        return out;
    }();
    return buffers;
}

void runHour(benchmark::State& state, bool fullDecode) {
    pinToOneCore();
    const auto& buffers = hour();
    TdtConfig tdt;
    tdt.blankId = asrbench::kBlank;
    const auto config = SlidingWindowAsrConfig::defaultConfig().applying(tdt);
    double wall = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        auto manager = SlidingWindowAsrManager::create(config, fullDecode ? nullptr : std::make_shared<FixedAnswer>());
        manager->loadModels(asrbench::fakeBundle({}, {}));
        manager->startStreaming(AudioSource::microphone);
        const auto started = std::chrono::steady_clock::now();
        for (const auto& buffer : buffers) manager->streamAudio(buffer);
        characters = manager->finish().size();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    const double perHour = wall / static_cast<double>(state.iterations());
    state.counters["x_real_time"] = static_cast<double>(kSeconds) / perHour;
    state.counters["reference_real_time_s"] = static_cast<double>(kSeconds);
    state.counters["transcript_chars"] = static_cast<double>(characters);
}

void BM_HourFullDecode(benchmark::State& state) { runHour(state, true); }
void BM_HourWindowingOnly(benchmark::State& state) { runHour(state, false); }

}  // namespace

BENCHMARK(BM_HourFullDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HourWindowingOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
