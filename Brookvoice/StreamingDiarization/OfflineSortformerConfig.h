#pragma once
// The fixed geometry of the offline Sortformer model: 30.72 s windows of 384
// output frames over 3072 mel frames, four speaker slots, consecutive windows
// overlapping by `overlapOutputFrames`.
#include <cstdint>

#include "Brookvoice/Hub/SortformerConfig.h"

namespace brookvoice {

struct OfflineSortformerConfig {
    explicit OfflineSortformerConfig(
        ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16,
        std::int64_t overlapOutputFrames = 100)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    static OfflineSortformerConfig offlineV2_1() { return OfflineSortformerConfig(); }

    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    ModelNames::Sortformer::ModelPrecision precision;
    std::int64_t windowOutputFrames = 384;
    std::int64_t subsamplingFactor = 8;
    std::int64_t numSpeakers = 4;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames;
};

}  // namespace brookvoice
