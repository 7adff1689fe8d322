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

using namespace brookvoice;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;

namespace {

constexpr std::int64_t kBlank = 1024;
const std::string kMarker = "\xE2\x96\x81";

// A model call of fixed latency: the calling thread waits, as it would for
// an accelerator, so the measurement shows the recogniser's own parallelism
// and not how busy the machine's other cores are.
void spin(std::chrono::microseconds cost) {
    if (cost.count() > 0) std::this_thread::sleep_for(cost);
}

MLMultiArray output(const MLPredictionOptions& options, const std::string& name, MLMultiArray::Shape shape,
                    MLMultiArrayDataType type) {
    if (auto it = options.outputBackings.find(name); it != options.outputBackings.end()) return it->second;
    return MLMultiArray(std::move(shape), type);
}

class FakeModel : public InferenceModel {
public:
    explicit FakeModel(std::set<std::string> inputs, std::chrono::microseconds cost)
        : inputs_(std::move(inputs)), cost_(cost) {}
    std::set<std::string> inputNames() const override { return inputs_; }

protected:
    std::set<std::string> inputs_;
    std::chrono::microseconds cost_;
};

class FakePreprocessor final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions&) const override {
        spin(cost_);
        return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLMultiArray>{
            {"mel", input.featureValue("audio_signal")->multiArrayValue()},
            {"mel_length", input.featureValue("audio_length")->multiArrayValue()}});
    }
};

class FakeEncoder final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, const MLPredictionOptions&) const override {
        spin(cost_);
        const auto audio = input.featureValue("mel")->multiArrayValue();
        const auto samples = audio.shape()[1];
        const std::int64_t frames = (samples + 1279) / 1280;
        const float* data = static_cast<const float*>(audio.dataPointer());
        MLMultiArray encoder({1, 1024, frames}, MLMultiArrayDataType::float32);
        float* out = static_cast<float*>(encoder.dataPointer());
        for (std::int64_t f = 0; f < frames; ++f) {
            const std::int64_t from = f * 1280, to = std::min(from + 1280, samples);
            double sum = 0;
            for (std::int64_t i = from; i < to; ++i) sum += data[i];
            out[f] = static_cast<float>(std::round(sum / static_cast<double>(to - from) / 1e-4));  // hidden row 0
        }
        const auto length = input.featureValue("mel_length")->multiArrayValue();
        MLMultiArray encoderLength({1}, MLMultiArrayDataType::int32);
        static_cast<std::int32_t*>(encoderLength.dataPointer())[0] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(length.value(0)) + 1279) / 1280);
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"encoder", encoder}, {"encoder_length", encoderLength}});
    }
};

class FakeDecoder final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const override {
        spin(cost_);
        const auto target = static_cast<std::int64_t>(input.featureValue("targets")->multiArrayValue().value(0));
        const auto hIn = input.featureValue("h_in")->multiArrayValue();
        auto h = output(options, "h_out", hIn.shape(), MLMultiArrayDataType::float32);
        auto c = output(options, "c_out", hIn.shape(), MLMultiArrayDataType::float32);
        const double count = hIn.value(0) + (target != kBlank ? 1 : 0);
        if (!h.sameArray(hIn)) std::memcpy(h.dataPointer(), hIn.dataPointer(), sizeof(float) * hIn.storageExtent());
        h.setValue(0, count);
        MLMultiArray decoder({1, 640, 1}, MLMultiArrayDataType::float32);
        decoder.setValue(0, count);
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"decoder", decoder}, {"h_out", h}, {"c_out", c}});
    }
};

class FakeJoint final : public FakeModel {
public:
    using FakeModel::FakeModel;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options) const override {
        spin(cost_);
        const auto frame = static_cast<std::int64_t>(std::lround(input.featureValue("encoder_step")->multiArrayValue().value(0)));
        auto token = output(options, "token_id", {1, 1, 1}, MLMultiArrayDataType::int32);
        auto prob = output(options, "token_prob", {1, 1, 1}, MLMultiArrayDataType::float32);
        auto duration = output(options, "duration", {1, 1, 1}, MLMultiArrayDataType::int32);
        const bool word = frame % 8 == 3;
        static_cast<std::int32_t*>(token.dataPointer())[0] = word ? static_cast<std::int32_t>(100 + frame / 8 % 500) : kBlank;
        static_cast<float*>(prob.dataPointer())[0] = 0.9f;
        static_cast<std::int32_t*>(duration.dataPointer())[0] = word ? 2 : 1;
        return std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, MLMultiArray>{{"token_id", token}, {"token_prob", prob}, {"duration", duration}});
    }
};

AsrModels fakeBundle(std::chrono::microseconds stepCost, std::chrono::microseconds encoderCost) {
    AsrModels models;
    models.version = AsrModelVersion::v2;
    models.preprocessor = std::make_shared<FakePreprocessor>(std::set<std::string>{"audio_signal", "audio_length"},
                                                             std::chrono::microseconds(0));
    models.encoder = std::make_shared<FakeEncoder>(std::set<std::string>{"mel", "mel_length"}, encoderCost);
    models.decoder = std::make_shared<FakeDecoder>(std::set<std::string>{"targets", "target_length", "h_in", "c_in"}, stepCost);
    models.joint = std::make_shared<FakeJoint>(std::set<std::string>{"encoder_step", "decoder_step"}, stepCost);
    for (int i = 0; i < 500; ++i) models.vocabulary[100 + i] = kMarker + "w" + std::to_string(i);
    return models;
}

std::vector<float> clockAudio(std::int64_t samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i) audio[static_cast<std::size_t>(i)] = static_cast<float>(i / 1280) * 1e-4f;
    return audio;
}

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
