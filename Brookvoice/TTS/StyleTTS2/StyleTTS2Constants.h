/*
 * Gathers the engine's numbers as compile-time constants, except the bucket list and the limit
 * derived from it, which are functions over statics built on first call.
 */
#pragma once
// The StyleTTS2 engine's fixed numbers.
#include <cstdint>
#include <vector>

namespace brookvoice {

struct StyleTTS2Constants {
    static constexpr std::int64_t sampleRate = 24000;
    // At 24000 samples a second, 300 samples last 12.5 ms.
    static constexpr std::int64_t hopSamples = 300;
    static constexpr std::int64_t tailTrimSamples = 50;
    static constexpr std::int64_t defaultBertTokens = 57;
    static const std::vector<std::int64_t>& bucketTokenSizes();  // 64, 128, 256
    // The largest bucket less one: 255.
    static std::int64_t maxPhonemeChunkChars();
    static constexpr std::int64_t melNFFT = 2048;
    static constexpr std::int64_t melWinLength = 1200;
    static constexpr std::int64_t melHopLength = 300;
    static constexpr std::int64_t melNMels = 80;
    // Not interchangeable with sampleRate, the 24000 to which the manager resamples reference
    // audio.
    static constexpr std::int64_t melFilterSampleRate = 16000;
    static constexpr float melLogEpsilon = 0.00001f;
    static constexpr float melLogMean = -4.0f;
    static constexpr float melLogStd = 4.0f;
    static constexpr std::int64_t diffusionSteps = 5;
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rhoSchedule = 9.0;
    static constexpr std::int64_t styleDim = 256;
    // Half of styleDim. blendStyle writes the same 128 as a literal, so the two must change
    // together.
    static constexpr std::int64_t refSplit = 128;
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr bool applyHifiganAsrShift = true;
};

}  // namespace brookvoice
