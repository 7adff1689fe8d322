/*
 * Holds the window settings in seconds and turns them into sample counts. The factories only fill
 * in values; nothing is checked until `validate` is called, so a configuration can exist that the
 * model could not take. `samples` is the single conversion from seconds, and both the window size
 * and the checks go through it, which keeps them in agreement.
 */
#include "Brookvoice/SlidingWindow/SlidingWindowAsrConfig.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrError.h"

namespace brookvoice {

using number_text::shortest;

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)) {}

// The threshold comes first here, while `custom` takes the chunk first; both are doubles, so
// swapped arguments compile without complaint. The hypothesis chunk is 1 s for an 11 s chunk and
// 0.75 s for a 1.5 s chunk.
SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, std::min(chunkDuration * 0.5, 1.0), 2.0, 2.0, 10.0,
                             confirmationThreshold) {}

// With 2 + 11 + 2 s the window is 32000 + 176000 + 32000 = 240000 samples, exactly the limit, so
// raising any of the three spans makes `validate` throw.
SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() { return {11.0, 2.0, 2.0, 2.0, 10.0, 0.85}; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() { return {11.0, 1.0, 2.0, 2.0, 10.0, 0.8}; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig tdt) const {
    // The change is made on a copy, so the configuration it is called on keeps its own decoder
    // settings.
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(tdt);
    return copy;
}

std::int64_t SlidingWindowAsrConfig::samples(double seconds) {
    // Converting NaN or an infinity to an integer is undefined in C++, and clamping would not
    // remove a NaN.
    if (!std::isfinite(seconds)) return 0;
    // Far beyond any real stream (about 18 years of audio) and far below the
    // integer range, so sums of a few of them stay exact.
    constexpr double bound = 1e16;
    // Clamping happens while the value is still a double, since a cast of an out-of-range value
    // would be undefined too.
    return static_cast<std::int64_t>(std::clamp(seconds * static_cast<double>(sampleRate), -bound, bound));
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    // Each span is truncated on its own, so the sum can be up to two samples less than converting
    // the total at once.
    return samples(leftContextSeconds) + samples(chunkSeconds) + samples(rightContextSeconds);
}

void SlidingWindowAsrConfig::validate() const {
    // Finiteness is checked first because `samples` turns NaN and infinities into 0, which would
    // let an infinite context pass as none. The order of the entries matters: the sign check below
    // picks the two contexts by index.
    const std::pair<const char*, double> durations[] = {{"chunkSeconds", chunkSeconds},
                                                        {"leftContextSeconds", leftContextSeconds},
                                                        {"rightContextSeconds", rightContextSeconds},
                                                        {"minContextForConfirmation", minContextForConfirmation}};
    for (const auto& [name, value] : durations)
        if (!std::isfinite(value))
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " = " + shortest(value) +
                                                              " is not a finite number of seconds");
    // A chunk of no whole sample would never move the window forward.
    if (samples(chunkSeconds) < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + shortest(chunkSeconds) +
                                                          "s is shorter than one sample at 16 kHz");
    // The sign is tested in seconds, not samples: -0.00001 s is -0.16 samples, which truncates to
    // 0 and would go unnoticed. Zero is allowed and means no context on that side.
    for (const auto& [name, value] : {durations[1], durations[2]})
        if (value < 0)
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " = " + shortest(value) +
                                                              "s is negative");
    // By now the chunk is at least one sample and no context is negative, so a negative span
    // cannot offset one that is too long.
    const auto window = windowSamples();
    if (window > maxWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            shortest(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
            " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    // Without a decoder configuration of its own, the default one is filled in here, and
    // `tdtConfig` itself stays empty.
    return ASRConfig(sampleRate, tdtConfig ? *tdtConfig : TdtConfig::defaultConfig());
}

}  // namespace brookvoice
