// Overhead of the recogniser's own work (greedy decode loop, window
// handling, seam merging) measured with in-process fake models, and the
// scaling of chunked transcription over its worker pool.
//
// The fake models honour the feature contract of the real ones: the
// preprocessor passes the audio through, the encoder turns each 1280-sample
// frame into a frame whose first value is its global frame number, and the
// joint network answers from a table of tokens by frame (a word every 8
// frames). The chunked benchmark gives every model call a fixed cost.
//
//   asr_decode_bench --benchmark_filter=Overhead   the per-second overhead
//   asr_decode_bench --benchmark_filter=Chunked    1 worker against 4
//   asr_decode_bench --benchmark_filter=InTurns    4 workers and 1 in turns
//       (ASR_BENCH_PAIRS pairs, 7 by default): the median of the pairwise
//       ratios of 4 workers' time to 1 worker's (x_one_worker), so that a
//       change in the machine's load touches both alike
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ChunkProcessor.h"
#include "Brookvoice/ASR/TdtDecoder.h"
#include "FakeAsrBundle.h"

using namespace brookvoice;
using namespace asrbench;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;

namespace {


// The greedy decode of one 15 s window with zero-cost models: the loop's
// own cost per second of audio.
void BM_OverheadDecodeWindow(benchmark::State& state) {
    const auto models = fakeBundle({}, {});
    MLMultiArray encoder({1, 1024, 188}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 188; ++t) encoder.setValueAt({0, 0, t}, static_cast<double>(t));
    TdtConfig tdt;
    tdt.blankId = kBlank;
    const TdtDecoderV3 decoder(ASRConfig().with(tdt, 1024));
    TdtDecodeRequest request;
    request.encoderOutput = encoder;
    request.encoderSequenceLength = 188;
    request.actualAudioFrames = 188;
    request.isLastChunk = true;
    std::int64_t tokens = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        auto h = decoder.decodeWithTimings(request, *models.decoder, *models.joint, decoderState);
        tokens += static_cast<std::int64_t>(h.ySequence.size());
        benchmark::DoNotOptimize(h);
    }
    state.counters["tokens_per_window"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
    const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    state.counters["overhead_us_per_audio_second"] = elapsed / (static_cast<double>(state.iterations()) * 15.0);
}
BENCHMARK(BM_OverheadDecodeWindow)->Unit(benchmark::kMicrosecond);

// Joining the windows of 10 minutes of audio and cleaning the seams.
void BM_OverheadMergeChunks(benchmark::State& state) {
    const auto models = fakeBundle({}, {});
    const std::int64_t total = 600 * 16000;
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), total);
    std::vector<std::vector<ChunkToken>> windows;
    for (std::int64_t start = 0; start < total; start += 206080) {
        std::vector<ChunkToken> tokens;
        const std::int64_t first = start / 1280, last = std::min(start + 238080, total) / 1280;
        for (std::int64_t f = first; f < last; ++f)
            if (f % 8 == 3) tokens.push_back({100 + f / 8 % 500, f + (start > 0 ? 1 : 0), 0.9f, 2});
        windows.push_back(std::move(tokens));
    }
    auto manager = AsrManager::create(ASRConfig(), models);
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = makeChunkedResult(*manager, windows, processor, std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(result);
    }
    const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    state.counters["overhead_us_per_audio_second"] = elapsed / (static_cast<double>(state.iterations()) * 600.0);
}
BENCHMARK(BM_OverheadMergeChunks)->Unit(benchmark::kMillisecond);

// 10 minutes of audio through the whole chunked path, every joint and
// prediction-network call costing 20 us and every encoder call 5 ms.
std::atomic<double> oneWorkerSeconds{0};

void BM_ChunkedTenMinutes(benchmark::State& state) {
    const auto workers = state.range(0);
    const auto models = fakeBundle(std::chrono::microseconds(20), std::chrono::microseconds(5000));
    const auto audio = clockAudio(600 * 16000);
    auto manager = AsrManager::create(ASRConfig(16000, TdtConfig(), 1024, workers), models);
    double seconds = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        const auto started = std::chrono::steady_clock::now();
        auto result = manager->transcribe(audio, decoderState);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        benchmark::DoNotOptimize(result);
    }
    const double mean = seconds / static_cast<double>(state.iterations());
    if (workers == 1) oneWorkerSeconds = mean;
    state.counters["audio_x_realtime"] = 600.0 / mean;
    if (workers > 1 && oneWorkerSeconds > 0) state.counters["speedup_over_1_worker"] = oneWorkerSeconds / mean;
}
BENCHMARK(BM_ChunkedTenMinutes)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same ten minutes through 4 workers and through 1, in turns.
void BM_ChunkedFourAgainstOneInTurns(benchmark::State& state) {
    const auto models = fakeBundle(std::chrono::microseconds(20), std::chrono::microseconds(5000));
    const auto audio = clockAudio(600 * 16000);
    auto four = AsrManager::create(ASRConfig(16000, TdtConfig(), 1024, 4), models);
    auto one = AsrManager::create(ASRConfig(16000, TdtConfig(), 1024, 1), models);
    auto seconds = [&](AsrManager& manager) {
        TdtDecoderState decoderState(2);
        const auto started = std::chrono::steady_clock::now();
        auto result = manager.transcribe(audio, decoderState);
        benchmark::DoNotOptimize(result);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const char* text = std::getenv("ASR_BENCH_PAIRS");
    const int pairs = text ? std::max(1, std::atoi(text)) : 7;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    for (auto _ : state) {
        seconds(*four), seconds(*one);  // warm-up pair, not counted
        std::vector<double> fourTimes, oneTimes, ratios;
        for (int i = 0; i < pairs; ++i) {
            fourTimes.push_back(seconds(*four));
            oneTimes.push_back(seconds(*one));
            ratios.push_back(fourTimes.back() / oneTimes.back());
        }
        state.SetIterationTime(median(fourTimes));
        state.counters["four_ms"] = median(fourTimes) * 1e3;
        state.counters["one_ms"] = median(oneTimes) * 1e3;
        state.counters["x_one_worker"] = median(ratios);
    }
}
BENCHMARK(BM_ChunkedFourAgainstOneInTurns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
