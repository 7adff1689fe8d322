#pragma once
// The streaming Sortformer diarizer's configuration record and the model
// variants and precisions it names.
#include <cstdint>
#include <optional>

namespace brookvoice {
namespace ModelNames::Sortformer {

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
enum class ModelPrecision { fp16, palettized };

}  // namespace ModelNames::Sortformer

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int64_t numSpeakers = 4;
    int64_t preEncoderDims = 512;
    int64_t subsamplingFactor = 8;
    int64_t chunkLen = 6;
    int64_t chunkLeftContext = 1;
    int64_t chunkRightContext = 7;
    int64_t fifoLen = 40;
    int64_t spkcacheLen = 188;
    int64_t spkcacheUpdatePeriod = 31;
    int64_t spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    int sampleRate = 16000;
    int melWindow = 400;
    int melStride = 160;
    int melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int maxIndex = 99999;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace brookvoice
