#pragma once
// How a diarizer timeline turns per-frame speaker-slot probabilities into
// segments: slot count, frame length, onset/offset hysteresis, padding, the
// shortest speech and the widest bridged gap, how many finalized rows it
// keeps, the activity transform, and whether segments are kept on speakers.
#include <cstdint>
#include <optional>

namespace brookvoice {

enum class DiarizerActivityType { sigmoids, logits };

// The activity a probability adds to a segment's mean: the probability itself
// for `sigmoids`; for `logits` log(p / (1 - p)) with p clamped to
// [1e-6, 0.999999].
float evaluateActivity(DiarizerActivityType type, float probability);

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    // A silent slot starts on a frame strictly above this.
    float onsetThreshold = 0.5f;
    // A speaking slot goes on while at least this.
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    // Finalized rows kept; nothing keeps all, 0 keeps none.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    // Absent slot count: 1; absent frame duration: 0.08 s. Throws
    // std::invalid_argument for a negative slot count.
    static DiarizerTimelineConfig withFrames(std::optional<std::int64_t> numSpeakers,
                                             std::optional<float> frameDurationSeconds, float onsetThreshold,
                                             float offsetThreshold, std::int64_t onsetPadFrames,
                                             std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                             std::int64_t minFramesOff, DiarizerActivityType activityType,
                                             std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    // The same with durations in seconds, each rounded to whole frames
    // (halves away from zero). Throws std::invalid_argument for a negative
    // slot count or a duration that is no whole number of frames in range.
    static DiarizerTimelineConfig withSeconds(std::optional<std::int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType,
                                              std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
    // Both thresholds 0.5, no pads or minimums, every row kept, sigmoids,
    // segments stored.
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    static const DiarizerTimelineConfig& sortformerDefault();

    // The four frame counts in seconds; setting rounds to whole frames.
    float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    // round(seconds / frameDurationSeconds), halves away from zero; throws
    // std::invalid_argument when the quotient is not finite or out of range.
    static std::int64_t framesFor(float seconds, float frameDurationSeconds);
};

}  // namespace brookvoice
