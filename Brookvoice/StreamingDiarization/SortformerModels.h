#pragma once
// The loaded streaming Sortformer model (pre-encoder, encoder and speaker head
// in one) with the input arrays it is fed through, its loaders (a local model
// folder or the model hub's Sortformer repository) and one prediction step:
// a chunk's mel frames plus the current FIFO and speaker cache in, speaker
// probabilities of the whole sequence and the chunk's pre-encoder embeddings
// out.
//
// Model contract. Inputs "chunk" [1, chunkMelFrames, 128] float32,
// "chunk_lengths" [1] int32, "spkcache" [1, spkcacheLen, 512] float32,
// "spkcache_lengths" [1] int32, "fifo" [1, fifoLen, 512] float32,
// "fifo_lengths" [1] int32 (zeros after the valid frames). Outputs, each
// looked up with the suffix "_out" first: "speaker_preds" (4 probabilities per
// model frame of the valid cache frames, the valid FIFO frames, then the
// chunk's frames), "chunk_pre_encoder_embs" (512 values per chunk frame;
// float32, or float16 under the "_out" name) and "chunk_pre_encoder_lengths"
// (int32; the first element counts the chunk's valid frames). The creator
// metadata carries "chunk_len", "chunk_left_context", "chunk_right_context",
// "fifo_len" and "spkcache_len" as decimal texts.
//
// The input arrays are allocated once and overwritten by every step: one
// value (and every copy, which shares them) serves one step at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Hub/SortformerConfig.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct SortformerModels {
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
    };

    // Allocates the six input arrays for the configuration's sizes.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                     double compilationDuration);

    // A local model folder; the runtime's error unchanged.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    // The configuration's variant from the model hub into `cacheDirectory`
    // (default: the package's model cache), with one purge and retry after a
    // first failure. Throws SortformerError(modelLoadFailed) for a
    // configuration without a variant, or the hub's error.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                                ProgressHandler progressHandler = {}, std::stop_token stop = {});

    // The large fp16 high-context models run on the CPU alone on machines
    // with less than 8 GB; everything else on all compute units.
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                std::uint64_t physicalMemoryBytes);

    // The chunking the model was exported with; absent when the creator
    // metadata lacks a number or one is no decimal integer.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One step. Throws the runtime's error or SortformerError(inferenceFailed)
    // for a missing output. The configuration does not influence the step.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    std::shared_ptr<platform::ml::MLModel> mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArray chunkArray;
    MLMultiArray chunkLengthArray;
    MLMultiArray fifoArray;
    MLMultiArray fifoLengthArray;
    MLMultiArray spkcacheArray;
    MLMultiArray spkcacheLengthArray;
};

}  // namespace brookvoice
