/*
 * Runs recursive filters over a span of samples in place, each pass working on what the one before
 * it wrote. Filter memory lives in local variables, so every call starts afresh, and a signal
 * filtered in pieces differs from one filtered whole.
 */
#include "Brookvoice/TTS/AudioPostProcessor.h"

#include <cmath>

namespace brookvoice {

namespace {

constexpr float twoPi = 6.283185f;

// The shelf with its angular frequency already worked out.
void highShelf(std::span<float> samples, float omega, float reductionDb) {
    if (samples.size() < 3) return;
    // Square root of the linear gain: -6 dB gives 10^(-0.15), about 0.71. The shelf reaches the
    // square of this, about 0.5, at the top of the band and leaves the lowest frequencies at gain
    // 1.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float sw = std::sin(omega);
    const float cw = std::cos(omega);
    const float alpha = sw / 1.414f;
    const float k = 2.0f * std::sqrt(a) * alpha;
    const float a0 = (a + 1.0f) - (a - 1.0f) * cw + k;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * cw + k) / a0;
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw) / a0;
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * cw - k) / a0;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cw) / a0;
    const float a2 = ((a + 1.0f) - (a - 1.0f) * cw - k) / a0;
    float z1 = 0.0f, z2 = 0.0f;
    for (float& x : samples) {
        const float in = x;
        const float y = b0 * in + z1;
        // Has to come before the `z2` update, because it needs the value `z2` held after the
        // previous sample.
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        x = y;
    }
}

}  // namespace

void AudioPostProcessor::removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // Near 1 for a low cutoff: 80 Hz at 24000 samples per second gives about 0.98. A constant
    // input adds no difference, so its output shrinks by this factor per sample.
    const float a = rc / (rc + dt);
    float previousInput = samples[0];
    float previousOutput = 0.0f;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = a * (previousOutput + x - previousInput);
        // Keeps the unfiltered sample, since the next difference is taken between inputs and
        // `samples[i]` is about to be overwritten.
        previousInput = x;
        samples[i] = y;
        previousOutput = y;
    }
}

void AudioPostProcessor::deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    highShelf(samples, twoPi * cutoffHz / sampleRate, reductionDb);
}

void AudioPostProcessor::smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // Share of the new sample in each output: 10000 Hz at 24000 samples per second gives about
    // 0.72.
    const float a = dt / (rc + dt);
    float previousOutput = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        previousOutput = (1.0f - a) * previousOutput + a * samples[i];
        samples[i] = previousOutput;
    }
}

void AudioPostProcessor::applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    // A shelf gain of 0 or more, or not a number, leaves the highs alone.
    if (deEssAmount < 0.0f && samples.size() >= 3) highShelf(samples, 37699.11f / sampleRate, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

}  // namespace brookvoice
