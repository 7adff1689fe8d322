// 1. The diarization error rate of a one-hour reference against a one-hour
//    hypothesis with 20 speakers, on 10 ms frames (target: below 100 ms).
// 2. The chunked online diarizer over 10 minutes of two alternating voices
//    with the generated models, against the same model calls alone (one
//    segmentation and two embedding predictions per chunk, each given its
//    chunk), in turn in the same run, the best of five rounds each.
//    Counters: per_chunk_ms, model_calls_per_chunk_ms, overhead_per_chunk_ms,
//    and the same in the thread's processor time (cpu_...), which other
//    processes on a busy machine do not inflate.
//
// The tensor library's worker threads make figures of tiny models follow the
// machine's load; for steady figures run with one thread:
//
//   OMP_NUM_THREADS=1 brookvoice_onlinediarization_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "bench/Brookvoice/ThreadTiming.h"
#include "Brookvoice/OnlineDiarization/DiarizationDER.h"
#include "Brookvoice/OnlineDiarization/DiarizerManager.h"
#include "tests/Brookvoice/OnlineDiarization/TinyOnlineModels.h"

namespace {

using namespace brookvoice;

using benchsupport::Timing;

// Turns of 1 to 12 s among 20 speakers with an occasional overlap; the
// hypothesis moves every boundary by up to 0.3 s, calls its speakers by
// other names and mistakes one turn in ten for another speaker.
std::pair<std::vector<DERSpeakerSegment>, std::vector<DERSpeakerSegment>> oneHourOfTurns() {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> length(1.0, 12.0), shift(-0.3, 0.3), unit(0.0, 1.0);
    std::uniform_int_distribution<int> speaker(0, 19);
    std::vector<DERSpeakerSegment> ref, hyp;
    for (double t = 0; t < 3600;) {
        const double end = std::min(3600.0, t + length(random));
        const int who = speaker(random);
        ref.push_back({"ref" + std::to_string(who), t, end});
        const int guessed = unit(random) < 0.1 ? speaker(random) : who;
        hyp.push_back({"hyp" + std::to_string((guessed * 7) % 20), std::max(0.0, t + shift(random)), end + shift(random)});
        if (unit(random) < 0.1) ref.push_back({"ref" + std::to_string(speaker(random)), t, std::min(end, t + 1.5)});
        t = end;
    }
    return {ref, hyp};
}

void BM_DiarizationErrorRateOneHour20Speakers(benchmark::State& state) {
    const auto [ref, hyp] = oneHourOfTurns();
    DERResult result;
    for (auto _ : state) {
        result = DiarizationDER::compute(ref, hyp, 0.01, static_cast<double>(state.range(0)) / 100.0);
        benchmark::DoNotOptimize(result.der);
    }
    state.counters["der"] = result.der;
    state.counters["speakers_mapped"] = static_cast<double>(result.mapping.size());
    state.counters["ref_segments"] = static_cast<double>(ref.size());
}
BENCHMARK(BM_DiarizationErrorRateOneHour20Speakers)->Arg(0)->Arg(25)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OnlineDiarizerPerChunkOverhead(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("online-bench-" + std::to_string(::getpid()));
    onlinetest::writeModels(root);
    const auto models = onlinetest::loadModels(root);
    const auto audio = onlinetest::alternating(600, 2.5);
    const std::size_t chunks = 60;

    // The model calls alone.
    using platform::ml::MLFeatureValue;
    using platform::ml::MLMultiArray;
    using platform::ml::MLMultiArrayDataType;
    MLMultiArray window({1, 1, 160000}, MLMultiArrayDataType::float32);
    MLMultiArray waveform({3, 160000}, MLMultiArrayDataType::float32), mask({3, onlinetest::frames}, MLMultiArrayDataType::float32);
    std::fill_n(static_cast<float*>(mask.dataPointer()), onlinetest::frames / 2, 1.0f);
    const ZeroCopyDiarizerFeatureProvider segmentationInput({{"audio", MLFeatureValue(window)}});
    const ZeroCopyDiarizerFeatureProvider embeddingInput({{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(mask)}});

    Timing calls, ours;
    std::size_t segments = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            Timing call;
            for (std::size_t i = 0; i < chunks; ++i) {
                // Each call is given its chunk.
                const float* chunk = audio.data() + i * 160000;
                std::memcpy(window.dataPointer(), chunk, 160000 * sizeof(float));
                std::memcpy(waveform.dataPointer(), chunk, 160000 * sizeof(float));
                benchmark::DoNotOptimize(models.segmentationModel->prediction(segmentationInput));
                for (int speaker = 0; speaker < 2; ++speaker)
                    benchmark::DoNotOptimize(models.embeddingModel->prediction(embeddingInput));
            }
            calls.keepBest(call.stop());

            DiarizerManager diarizer;
            diarizer.initialize(models);
            Timing run;
            segments = diarizer.performCompleteDiarization(audio).segments.size();
            ours.keepBest(run.stop());
        }
        state.SetIterationTime(ours.wall);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["per_chunk_ms"] = ours.wall / chunks * 1000;
    state.counters["model_calls_per_chunk_ms"] = calls.wall / chunks * 1000;
    state.counters["overhead_per_chunk_ms"] = (ours.wall - calls.wall) / chunks * 1000;
    state.counters["cpu_per_chunk_ms"] = ours.cpu / chunks * 1000;
    state.counters["cpu_model_calls_per_chunk_ms"] = calls.cpu / chunks * 1000;
    state.counters["cpu_overhead_per_chunk_ms"] = (ours.cpu - calls.cpu) / chunks * 1000;
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_OnlineDiarizerPerChunkOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
