/*
 * Checks and stores the segmentation settings, and derives the silence threshold from a speech
 * threshold. The constructor copies its arguments first and then tests them one by one, so the
 * first bad value decides the exception's message and no half-checked object reaches the caller.
 */
#include "Brookvoice/VAD/VadSegmentationConfig.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace brookvoice {

namespace {
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("Speech segmentation: ") + what);
}
// NaN and infinity fail here as well as negative numbers; zero passes and switches the respective
// minimum or padding off.
bool finiteAtLeastZero(double value) { return std::isfinite(value) && value >= 0; }
}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    require(finiteAtLeastZero(minSpeechDuration), "the shortest speech must be zero or more seconds");
    require(finiteAtLeastZero(minSilenceDuration), "the shortest silence must be zero or more seconds");
    // Not tested for finiteness, because infinity means no limit. NaN still throws, since every
    // comparison with it is false.
    require(maxSpeechDuration > 0, "the longest speech must be above zero seconds");
    require(finiteAtLeastZero(speechPadding), "the padding must be zero or more seconds");
    require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1,
            "the split threshold must lie between 0 and 1");
    require(std::isfinite(negativeThresholdOffset) && negativeThresholdOffset >= 0,
            "the silence threshold offset must be zero or more");
    require(finiteAtLeastZero(minSilenceAtMaxSpeech), "the shortest split pause must be zero or more seconds");
    require(!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1),
            "the silence threshold must lie between 0 and 1");
}

// An explicit threshold is returned as it is, without the offset or the floor. Otherwise a base of
// 0.5 with the offset 0.15 gives 0.35, while a base of 0.1 would give -0.05 and is raised to 0.01.
float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float derived = baseThreshold - negativeThresholdOffset;
    return derived <= 0.01f ? 0.01f : derived;
}

}  // namespace brookvoice
