// 1. The streaming Sortformer over 10 minutes of audio in 0.5 s pieces, with
//    a model that costs next to nothing (constant outputs), against the same
//    number of model calls alone, in turn in the same run, best of three.
// 2. The same for LS-EEND.
//    Counters: chunks, per_chunk_ms, model_calls_per_chunk_ms,
//    overhead_per_chunk_ms, x_realtime (audio seconds per wall second of
//    the whole stream, model calls included), and the same in the thread's
//    processor time (cpu_...), which other processes on a busy machine do not
//    inflate.
// 3. LS-EEND feature-stream snapshot and rollback with caches of a full-size
//    model (about 1.6 MB), and a copy of the Sortformer state (FIFO and cache).
//
// For one core:
//
//   OMP_NUM_THREADS=1 taskset -c 0 brookvoice_streamingdiarization_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "Brookvoice/StreamingDiarization/LSEENDDiarizer.h"
#include "Brookvoice/StreamingDiarization/LSEENDFeatureProvider.h"
#include "Brookvoice/StreamingDiarization/LSEENDModel.h"
#include "Brookvoice/StreamingDiarization/SortformerDiarizer.h"
#include "bench/Brookvoice/ThreadTiming.h"
#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/support/TinyModel.h"

namespace {

using namespace brookvoice;
using benchsupport::Timing;
namespace fs = std::filesystem;

// Sets the sample count, 600 * 16000 = 9,600,000, and is the numerator of the x_realtime counters.
// As a double it also keeps those ratios out of integer division.
constexpr double seconds = 600;

// Made of sine tones only: every 40,000 samples (2.5 s) the phase step moves on through 0.05,
// 0.07, 0.09 and 0.11 rad per sample, roughly 127 to 280 Hz, then starts again. The sample index
// stays below 2^24, so its cast to float is exact; a stream beyond 16.7 million samples would lose
// that.
std::vector<float> noiseAndTones() {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * std::sin(static_cast<float>(i) * (0.05f + 0.02f * static_cast<float>((i / 40000) % 4)));
    return audio;
}

// The process id keeps runs going on at the same time out of each other's folders. Only the path
// is made here; the benchmark that asks for it deletes the folder at its end.
fs::path scratch(const char* name) {
    return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

// Constant outputs: speaker t % 4 active in row t, zero embeddings.
fs::path writeFreeSortformer(const fs::path& folder) {
    // The shapes hang together with the metadata below: left context 1 + chunk 6 + right context 7
    // gives 14 encoder rows, 14 * 8 = 112 feature frames make one chunk input, and cache 188 +
    // FIFO 40 + 14 gives the 242 prediction rows. Change one of these numbers and the others have
    // to follow.
    speechtest::TinyModel m;
    m.inputs = {{"chunk", "float32", {1, 112, 128}},    {"chunk_lengths", "int32", {1}},
                {"spkcache", "float32", {1, 188, 512}}, {"spkcache_lengths", "int32", {1}},
                {"fifo", "float32", {1, 40, 512}},      {"fifo_lengths", "int32", {1}}};
    m.outputs = {{"speaker_preds", "float32", {1, 242, 4}},
                 {"chunk_pre_encoder_embs", "float32", {1, 14, 512}},
                 {"chunk_pre_encoder_lengths", "int32", {1}}};
    std::vector<float> preds(242 * 4, 0.02f);
    // Row t starts at t * 4, so row 5 gets its 0.9 at index 5 * 4 + 5 % 4 = 21 and keeps 0.02 in
    // its other three places.
    for (int t = 0; t < 242; ++t) preds[static_cast<std::size_t>(t * 4 + t % 4)] = 0.9f;
    m.constants = {{"p", {1, 242, 4}, preds}, {"e", {1, 14, 512}, std::vector<float>(14 * 512, 0.0f)}};
    // Only the length is computed, as a division by 8 rounded up: 112 frames give (112 + 7) / 8 =
    // 14, and 9 frames give 2. The returned keys must match the output names declared above.
    m.body = "return {\"speaker_preds\": self.p, \"chunk_pre_encoder_embs\": self.e,"
             " \"chunk_pre_encoder_lengths\": torch.floor_divide(chunk_lengths + 7, 8)}";
    m.metadata = {{"creatorDefined",
                   {{"chunk_len", "6"}, {"chunk_left_context", "1"}, {"chunk_right_context", "7"},
                    {"fifo_len", "40"}, {"spkcache_len", "188"}}}};
    return m.write(folder);
}

// Each round times a whole diarizer session and then as many bare predictions as that session
// counted chunks, so the difference of the two is the work around the model. Doing both in every
// round exposes them to much the same machine load.
void BM_SortformerStreamingPerChunkOverhead(benchmark::State& state) {
    const auto root = scratch("sortformer-bench");
    const auto folder = writeFreeSortformer(root / "Sortformer.mlmodelc");
    const auto audio = noiseAndTones();
    const auto& config = SortformerConfig::defaultConfig();
    auto models = SortformerModels::load(config, folder);
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"chunk", models.chunkArray}, {"chunk_lengths", models.chunkLengthArray},
        {"spkcache", models.spkcacheArray}, {"spkcache_lengths", models.spkcacheLengthArray},
        {"fifo", models.fifoArray}, {"fifo_lengths", models.fifoLengthArray}});
    static_cast<std::int32_t*>(models.chunkLengthArray.dataPointer())[0] = 112;

    Timing calls, ours;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // A new diarizer for each round starts with empty streaming state. It is built and
            // given its models before the clock starts, so setup is not part of the result.
            SortformerDiarizer diarizer;
            diarizer.initialize(models);
            std::int64_t ran = 0;
            Timing run;
            // Pieces of 8000 samples are 0.5 s at 16 kHz, 1200 in all; the min shortens the last
            // one if the length is not a multiple of 8000.
            for (std::size_t at = 0; at < audio.size(); at += 8000) {
                auto update = diarizer.process(std::span(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at)),
                                               std::nullopt);
                // A call may return no update, and then nothing is added. Otherwise finalized
                // frames are turned into chunks: with a chunkLen of 6, an update of 12 frames
                // counts as 2.
                if (update) ran += update->chunkResult.finalizedFrameCount / config.chunkLen;
            }
            diarizer.finalizeSession();
            ours.keepBest(run.stop());
            chunks = ran;

            Timing call;
            // Runs as many predictions as the session above counted, which lets both times be
            // divided by the same n. DoNotOptimize keeps the unused results from being dropped.
            for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(models.mainModel->prediction(input));
            calls.keepBest(call.stop());
        }
        // UseManualTime makes this value the reported time, so the benchmark shows the best
        // session and leaves out the bare model calls and the setup.
        state.SetIterationTime(ours.wall);
    }
    const double n = static_cast<double>(chunks);
    state.counters["chunks"] = n;
    state.counters["per_chunk_ms"] = ours.wall / n * 1000;
    state.counters["model_calls_per_chunk_ms"] = calls.wall / n * 1000;
    // Example: 2.5 s for the session and 1.0 s for the calls over 1250 chunks give 2.0 ms per
    // chunk, 0.8 ms of it model calls, and 1.2 ms overhead. The chunk count must be above zero for
    // these ratios to mean anything.
    state.counters["overhead_per_chunk_ms"] = (ours.wall - calls.wall) / n * 1000;
    state.counters["x_realtime"] = seconds / ours.wall;
    state.counters["cpu_per_chunk_ms"] = ours.cpu / n * 1000;
    state.counters["cpu_overhead_per_chunk_ms"] = (ours.cpu - calls.cpu) / n * 1000;
    state.counters["cpu_x_realtime"] = seconds / ours.cpu;
    fs::remove_all(root);
}
// One iteration is enough because the loop body already holds three rounds of the full stream.
BENCHMARK(BM_SortformerStreamingPerChunkOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An LS-EEND model of 0.4 s chunks (four 0.1 s frames, 23 mel bands) with
// caches of the given size; it hands its caches back unchanged and constant
// probabilities.
struct LSEENDGeometry {
    // nUnits must be a multiple of nHeads, since the caches are sized by the whole quotient nUnits
    // / nHeads. The struct is filled by position, so the order of the fields matters to its users.
    std::int64_t nUnits, nHeads, encLayers, decLayers, maxNspks, kernel;
};

// Serves two uses: dumped to a string it becomes the model's metadata, and parsed directly it
// gives the snapshot benchmarks their metadata without a model. Hop 160 times subsampling 10 is
// 1600 samples, the 0.1 s frame duration at 16 kHz, so a chunk of 4 frames takes 6400 samples.
nlohmann::json lseendConfig(const LSEENDGeometry& g) {
    return {{"chunk_size", 4},        {"frame_duration_seconds", 0.1}, {"max_speakers", 4},
            {"sample_rate", 16000},   {"max_nspks", g.maxNspks},        {"hop_length", 160},
            {"win_length", 400},      {"n_mels", 23},                   {"context_size", 10},
            {"subsampling", 10},      {"conv_delay", 2},                {"n_units", g.nUnits},
            {"n_heads", g.nHeads},    {"enc_n_layers", g.encLayers},    {"dec_n_layers", g.decLayers},
            {"conv_kernel_size", g.kernel}};
}

fs::path writeFreeLSEEND(const fs::path& folder, const LSEENDGeometry& g) {
    // Width of one head, the side of the square key-value caches: 8 units in 2 heads give 4, 256
    // units in 4 heads give 64.
    const std::int64_t h = g.nUnits / g.nHeads;
    speechtest::TinyModel m;
    m.inputs = {{"features", "float32", {1, 51, 23}},
                {"enc_kv", "float32", {g.encLayers, 1, g.nHeads, h, h}},
                {"enc_scale", "float32", {g.encLayers, 1}},
                {"enc_conv_cache", "float32", {g.encLayers, 1, g.kernel, g.nUnits}},
                {"cnn_window", "float32", {1, g.nUnits, 4}},
                {"dec_kv", "float32", {g.decLayers, g.maxNspks, g.nHeads, h, h}},
                {"dec_scale", "float32", {g.decLayers, 1}},
                {"valid_mask", "float32", {4}}};
    // Every input except the features and the mask is a cache and gets an output of the same shape
    // with "_new" added to its name. The body below must return exactly these keys, so a new cache
    // input needs an entry there too.
    for (const auto& in : m.inputs)
        if (in.name != "features" && in.name != "valid_mask") m.outputs.push_back({in.name + "_new", "float32", in.shape});
    m.outputs.push_back({"probs", "float32", {1, 4, 4}});
    m.constants = {{"p", {1, 4, 4}, std::vector<float>(16, 0.5f)}};
    m.body = "return {\"probs\": self.p, \"enc_kv_new\": enc_kv, \"enc_scale_new\": enc_scale,"
             " \"enc_conv_cache_new\": enc_conv_cache, \"cnn_window_new\": cnn_window, \"dec_kv_new\": dec_kv,"
             " \"dec_scale_new\": dec_scale}";
    m.metadata = {{"creatorDefined", {{"config", lseendConfig(g).dump()}}}};
    return m.write(folder);
}

// Follows the Sortformer benchmark above: a full session, then the same number of bare
// predictions, three times over. The caches are tiny here (8 units, 2 heads, one layer each way),
// so cache size adds little to the per-chunk cost.
void BM_LSEENDStreamingPerChunkOverhead(benchmark::State& state) {
    const auto root = scratch("lseend-bench");
    const auto model = std::make_shared<LSEENDModel>(writeFreeLSEEND(root / "LSEEND.mlmodelc", {8, 2, 1, 1, 4, 3}),
                                                     platform::ml::MLComputeUnits::cpuOnly);
    const auto audio = noiseAndTones();
    // One input is reused for all the bare calls; the model's probabilities are constant, so its
    // contents do not affect them.
    LSEENDInput probe(model->metadata());

    Timing calls, ours;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            LSEENDDiarizer diarizer(model, std::nullopt);
            Timing run;
            for (std::size_t at = 0; at < audio.size(); at += 8000)
                diarizer.process(std::span(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at)), std::nullopt);
            diarizer.finalizeSession();
            ours.keepBest(run.stop());
            // Read after finalizeSession, so frames fed to the model while finishing are counted
            // as well. With 4 frames to a chunk, 6000 frames make 1500 chunks.
            chunks = diarizer.framesFedToModel() / model->metadata().chunkSize;

            Timing call;
            for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(model->predict(probe));
            calls.keepBest(call.stop());
        }
        state.SetIterationTime(ours.wall);
    }
    const double n = static_cast<double>(chunks);
    state.counters["chunks"] = n;
    state.counters["per_chunk_ms"] = ours.wall / n * 1000;
    state.counters["model_calls_per_chunk_ms"] = calls.wall / n * 1000;
    state.counters["overhead_per_chunk_ms"] = (ours.wall - calls.wall) / n * 1000;
    state.counters["x_realtime"] = seconds / ours.wall;
    state.counters["cpu_per_chunk_ms"] = ours.cpu / n * 1000;
    state.counters["cpu_overhead_per_chunk_ms"] = (ours.cpu - calls.cpu) / n * 1000;
    state.counters["cpu_x_realtime"] = seconds / ours.cpu;
    fs::remove_all(root);
}
BENCHMARK(BM_LSEENDStreamingPerChunkOverhead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Caches of a full-size model: 4 encoder and 2 decoder layers of 256 units in
// 4 heads, 10 decoder slots.
const LSEENDGeometry fullSize{256, 4, 4, 2, 10, 15};

void BM_LSEENDSnapshot(benchmark::State& state) {
    const auto metadata = LSEENDMetadata::fromJson(lseendConfig(fullSize));
    LSEENDFeatureProvider provider(metadata);
    // Two seconds of audio go in before the loop, so snapshots are taken of a provider that has
    // already been fed, and the feeding is not timed.
    provider.enqueueAudio(std::vector<float>(32000, 0.1f), std::nullopt, true);
    for (auto _ : state) benchmark::DoNotOptimize(provider.takeSnapshot());
}
BENCHMARK(BM_LSEENDSnapshot)->Unit(benchmark::kMicrosecond);

void BM_LSEENDRollback(benchmark::State& state) {
    const auto metadata = LSEENDMetadata::fromJson(lseendConfig(fullSize));
    LSEENDFeatureProvider provider(metadata);
    provider.enqueueAudio(std::vector<float>(32000, 0.1f), std::nullopt, true);
    const auto snapshot = provider.takeSnapshot();
    // Goes back to the same snapshot on every pass. Nothing is enqueued in between, so the loop
    // measures the restore alone.
    for (auto _ : state) provider.rollback(snapshot, false);
}
BENCHMARK(BM_LSEENDRollback)->Unit(benchmark::kMicrosecond);

void BM_SortformerStateCopy(benchmark::State& state) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStreamingState full(config);
    // Cache and FIFO are filled to their configured lengths, with 4 prediction values for each
    // frame, so that a copy costs what it does at full load. At the sizes of the Sortformer model
    // above, the cache is 188 * 512 floats, about 385 kB, and the FIFO 40 * 512, about 82 kB.
    full.spkcache.assign(static_cast<std::size_t>(config.spkcacheLen * config.preEncoderDims), 0.5f);
    full.spkcacheLength = config.spkcacheLen;
    full.spkcachePreds = std::vector<float>(static_cast<std::size_t>(config.spkcacheLen * 4), 0.5f);
    full.fifo.assign(static_cast<std::size_t>(config.fifoLen * config.preEncoderDims), 0.5f);
    full.fifoLength = config.fifoLen;
    full.fifoPreds = std::vector<float>(static_cast<std::size_t>(config.fifoLen * 4), 0.5f);
    for (auto _ : state) {
        // The copy dies at the end of each pass, so the time includes freeing its buffers as well
        // as allocating and filling them.
        SortformerStreamingState copy = full;
        benchmark::DoNotOptimize(copy.spkcache.data());
    }
}
BENCHMARK(BM_SortformerStateCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
