#pragma once
// The window geometry and confirmation rule of the sliding-window
// recogniser. Durations are seconds; a window carries the left context, the
// chunk and the right context, and the batch model takes at most 15 s of
// 16 kHz audio per call.
#include <cstdint>
#include <optional>

#include "Brookvoice/ASR/ASRConfig.h"
#include "Brookvoice/ASR/TdtConfig.h"

namespace brookvoice {

struct SlidingWindowAsrConfig {
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxWindowSamples = 240000;

    double chunkSeconds;
    // Kept for callers that read it; the recogniser does not use it.
    double hypothesisChunkSeconds;
    double leftContextSeconds;
    double rightContextSeconds;
    double minContextForConfirmation;
    double confirmationThreshold;
    std::optional<TdtConfig> tdtConfig;

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                           std::optional<TdtConfig> tdtConfig = std::nullopt);
    // Chunk of `chunkDuration`, hypothesis chunk min(chunk / 2, 1), 2 s of
    // context on each side, 10 s before confirming.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);

    // 11 s chunks, 2 s contexts, threshold 0.85.
    static SlidingWindowAsrConfig defaultConfig();
    // The same with a 1 s hypothesis chunk and threshold 0.8.
    static SlidingWindowAsrConfig streaming();
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
    SlidingWindowAsrConfig applying(TdtConfig tdt) const;

    // Each of the three spans in samples (truncated toward zero), added.
    std::int64_t windowSamples() const;
    // Throws SlidingWindowAsrError::invalidConfiguration for a window longer
    // than the model takes, a chunk shorter than one sample, a negative
    // context or a duration that is not a finite number.
    void validate() const;
    // The batch recogniser's configuration with this decoder configuration.
    ASRConfig asrConfig() const;

    // Seconds to 16 kHz samples, truncated toward zero; 0 for values that are
    // not finite, and bounded so that no later arithmetic can overflow.
    static std::int64_t samples(double seconds);

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace brookvoice
