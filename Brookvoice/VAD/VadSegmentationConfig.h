#pragma once
// How per-chunk speech probabilities become speech segments and streaming
// events: shortest speech and silence, longest speech before a split, padding,
// and the silence threshold (by default 0.15 below the speech threshold).
#include <limits>
#include <optional>

namespace brookvoice {

struct VadSegmentationConfig {
    // Throws std::invalid_argument unless every duration is finite and zero
    // or more (the longest speech above zero, possibly infinite), the
    // thresholds and the offset lie within their ranges.
    explicit VadSegmentationConfig(double minSpeechDuration = 0.15, double minSilenceDuration = 0.75,
                                   double maxSpeechDuration = 14.0, double speechPadding = 0.1,
                                   float silenceThresholdForSplit = 0.3f,
                                   std::optional<float> negativeThreshold = std::nullopt,
                                   float negativeThresholdOffset = 0.15f, double minSilenceAtMaxSpeech = 0.098,
                                   bool useMaxPossibleSilenceAtMaxSpeech = true);
    static VadSegmentationConfig defaultConfig() { return VadSegmentationConfig(); }

    double minSpeechDuration;
    double minSilenceDuration;
    // Infinity: no limit.
    double maxSpeechDuration;
    double speechPadding;
    float silenceThresholdForSplit;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset;
    double minSilenceAtMaxSpeech;
    bool useMaxPossibleSilenceAtMaxSpeech;

    // The configured silence threshold, else base - offset, at least 0.01.
    float effectiveNegativeThreshold(float baseThreshold) const;
};

}  // namespace brookvoice
