#pragma once
// The loaded offline Sortformer model with its two input arrays, allocated
// once and rewritten for every window. Model contract: inputs "mel"
// [1, melFeatures, windowMelFrames] float32 (bin-major, zeros after the valid
// frames) and "mel_length" [1] int32; output "speaker_preds", float32,
// numSpeakers probabilities per output frame in frame-major order.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/StreamingDiarization/OfflineSortformerConfig.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct OfflineSortformerModels {
    OfflineSortformerModels(std::shared_ptr<platform::ml::MLModel> mainModel, double compilationDuration,
                            const OfflineSortformerConfig& config);

    // A local model folder; the runtime's error unchanged.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    // The precision's offline bundle from the model hub, with one purge and
    // retry after a first failure.
    static OfflineSortformerModels loadFromHuggingFace(
        const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all, ProgressHandler progressHandler = {},
        std::stop_token stop = {});

    // One window of frame-major mel frames; the output's values in order.
    // Throws the runtime's error or SortformerError(inferenceFailed).
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    std::shared_ptr<platform::ml::MLModel> mainModel;
    double compilationDuration;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArray melArray;
    MLMultiArray melLengthArray;
};

}  // namespace brookvoice
