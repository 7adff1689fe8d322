/*
 * Builds timeline configurations and converts durations in seconds into whole frame counts. The
 * seconds-based factory and the four setters share one rounding function, and every factory ends
 * in `withFrames`, where the slot count is checked. Thresholds, pads, minimums and the storage
 * limit are stored as given, so a negative pad or a zero frame duration passes through
 * `withFrames` unchanged.
 */
#include "Brookvoice/OnlineDiarization/DiarizerTimelineConfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace brookvoice {

// The clamp keeps the logit finite at the ends: a probability of 0 gives about -13.8 and 1 about
// 13.8, while 0.5 gives 0. Sigmoid activities are returned without any clamping.
float evaluateActivity(DiarizerActivityType type, float probability) {
    if (type == DiarizerActivityType::sigmoids) return probability;
    float p = probability;
    if (p <= 1e-6f) p = 1e-6f;
    if (p > 0.999999f) p = 0.999999f;
    return std::log(p / (1 - p));
}

// For 0.3 s at 0.08 s per frame the quotient 3.75 becomes 4 frames. Negative durations give
// negative counts. A zero frame duration throws even for 0 s, because 0 / 0 is not finite.
std::int64_t DiarizerTimelineConfig::framesFor(float seconds, float frameDurationSeconds) {
    const float quotient = std::round(seconds / frameDurationSeconds);
    // 2^63 is the first float outside the signed 64-bit range.
    if (!std::isfinite(quotient) || quotient >= 9.2233720368547758e18f || quotient < -9.2233720368547758e18f)
        throw std::invalid_argument("A duration of " + std::to_string(seconds) + " s is no frame count at " +
                                    std::to_string(frameDurationSeconds) + " s per frame");
    // Converting a float outside the integer's range is undefined behaviour, so the range check
    // has to come first. The lower bound admits -2^63 because that value still fits.
    return static_cast<std::int64_t>(quotient);
}

namespace {
// An absent count passes, since the default replaces it later, and so does zero.
void checkSlots(std::optional<std::int64_t> numSpeakers) {
    if (numSpeakers && *numSpeakers < 0) throw std::invalid_argument("A timeline cannot have a negative speaker count");
}
}  // namespace

DiarizerTimelineConfig DiarizerTimelineConfig::withFrames(std::optional<std::int64_t> numSpeakers,
                                                          std::optional<float> frameDurationSeconds,
                                                          float onsetThreshold, float offsetThreshold,
                                                          std::int64_t onsetPadFrames, std::int64_t offsetPadFrames,
                                                          std::int64_t minFramesOn, std::int64_t minFramesOff,
                                                          DiarizerActivityType activityType,
                                                          std::optional<std::int64_t> maxStoredFrames,
                                                          bool storeSegments) {
    checkSlots(numSpeakers);
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

// The durations are converted while the arguments are evaluated, so a bad duration throws before a
// negative slot count is noticed.
DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<std::int64_t> maxStoredFrames,
                                                           bool storeSegments) {
    // The default is resolved here so that the conversions and the stored frame duration use the
    // same value.
    const float frame = frameDurationSeconds.value_or(0.08f);
    return withFrames(numSpeakers, frame, onsetThreshold, offsetThreshold, framesFor(onsetPadSeconds, frame),
                      framesFor(offsetPadSeconds, frame), framesFor(minDurationOn, frame),
                      framesFor(minDurationOff, frame), activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return withFrames(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                      std::nullopt, true);
}

// Built on the first call and shared by all callers for the rest of the program; copy it to change
// a setting.
const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    static const DiarizerTimelineConfig config = defaultConfig(4, 0.08f);
    return config;
}

// Like the other setters, this uses the frame duration at the time of the call. Changing
// `frameDurationSeconds` later keeps the frame count but alters the seconds read back: 0.25 s at
// 0.08 s is stored as 3 frames and reads as 0.24 s. If the conversion throws, the old count stays.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = framesFor(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = framesFor(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOn(float seconds) { minFramesOn = framesFor(seconds, frameDurationSeconds); }
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = framesFor(seconds, frameDurationSeconds);
}

}  // namespace brookvoice
