#pragma once
// The streaming Sortformer diarizer's configuration: model geometry, chunking,
// FIFO and speaker-cache sizes and the cache-compression tuning, with one
// preset per published model variant; and the variants and precisions the
// model catalogue names.
//
// Units: a mel frame is one 10 ms hop (160 samples at 16 kHz); a model frame
// covers `subsamplingFactor` mel frames (0.08 s). Chunk, context, FIFO and
// cache lengths are model frames.
#include <cstdint>
#include <optional>

namespace brookvoice {
namespace ModelNames::Sortformer {

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
enum class ModelPrecision { fp16, palettized };

}  // namespace ModelNames::Sortformer

struct SortformerConfig {
    // Stores the given values with three corrections: a chunk length below 1
    // becomes 1; the cache holds at least (silence frames per speaker + 1) x 4
    // frames; the update period lies between the chunk length and the FIFO
    // length plus the chunk length. The fixed fields keep their values.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant = std::nullopt,
                     ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16,
                     std::int64_t chunkLen = 6, std::int64_t chunkLeftContext = 1, std::int64_t chunkRightContext = 7,
                     std::int64_t fifoLen = 40, std::int64_t spkcacheLen = 188, std::int64_t spkcacheUpdatePeriod = 31,
                     float silenceThreshold = 0.2f, std::int64_t spkcacheSilFramesPerSpk = 3,
                     float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                     float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f, bool debugMode = false);

    // Presets; `fastV2_1` is the same value as `defaultConfig`.
    static const SortformerConfig& defaultConfig();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();
    // The preset of a variant.
    static const SortformerConfig& preset(ModelNames::Sortformer::Variant variant);

    // subsamplingFactor x melStride / sampleRate in single precision: 0.08 s.
    float frameDurationSeconds() const;
    // Mel frames of one chunk with both contexts.
    std::int64_t chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
    // Mel frames of a chunk's core.
    std::int64_t coreFrames() const { return chunkLen * subsamplingFactor; }
    // Same chunk window, FIFO and cache sizes.
    bool isCompatible(const SortformerConfig& other) const;

    // Absent for a custom configuration; fixed after construction.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    // Fixed: speaker slots, floats per pre-encoder frame, mel frames per model frame.
    std::int64_t numSpeakers = 4;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    std::int64_t spkcacheUpdatePeriod = 31;
    std::int64_t spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    // Fixed: audio and mel geometry.
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    // Fixed: marks an empty entry of the cache's top-k selection.
    std::int64_t maxIndex = 99999;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace brookvoice
