#pragma once
// Small in-place filters that clean up synthesized mono speech before it is
// encoded: a first-order high-pass against rumble and DC offset, a
// second-order high shelf against sibilance, and a first-order low-pass that
// softens the highest frequencies. Single precision throughout.
#include <span>

namespace brookvoice {

struct AudioPostProcessor {
    // First-order RC high-pass; sample 0 is left as it is.
    static void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
    // High-shelf biquad at `cutoffHz` with `reductionDb` of gain (negative
    // cuts); needs at least 3 samples.
    static void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
    // First-order RC low-pass; sample 0 is left as it is.
    static void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
    // 80 Hz high-pass, then the 6 kHz shelf when `deEssAmount` is below 0,
    // then a 10 kHz low-pass when `smoothing` is on.
    static void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);
};

}  // namespace brookvoice
