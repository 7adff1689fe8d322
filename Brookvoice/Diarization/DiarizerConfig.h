#pragma once
// Settings of the chunked online diarizer and the paths of its two models.
// Failures of that diarizer are DiarizerError (Foundation/DiarizerError.h).
#include <cstdint>
#include <filesystem>

namespace brookvoice {

struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    std::int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static DiarizerConfig defaultConfig() { return {}; }
};

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace brookvoice
