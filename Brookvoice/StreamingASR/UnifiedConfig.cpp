/*
 * Turns one window of samples into the encoder's two inputs: log-mel frames scaled band by band,
 * and the count of frames that hold real audio. `make` fixes the frame count from the window
 * length; `features` computes the frames, has `normalise` scale them, then reorders them for the
 * model. The valid count limits both the statistics and the frames kept, so padding never shifts a
 * band's mean.
 */
#include "Brookvoice/StreamingASR/UnifiedConfig.h"

#include <algorithm>
#include <cmath>

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t nMels, std::int64_t windowSamples) {
    UnifiedMelExtractor e;
    e.mel = std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    e.nMels = nMels;
    e.windowSamples = windowSamples;
    // Centred framing gives one frame more than the whole hops: 240000 samples make 1501 frames.
    e.totalFrames = windowSamples / 160 + 1;
    return e;
}

void UnifiedMelExtractor::normalise(std::vector<float>& flat, std::int64_t nMels, std::int64_t frames,
                                    std::int64_t valid) {
    if (valid < 1) {
        std::fill(flat.begin(), flat.end(), 0.0f);
        return;
    }
    const float n = static_cast<float>(valid);
    // The sample variance divides by one less than the count. A single valid frame would divide by
    // zero, so it uses 1 and comes out as 0 in every band.
    const float divisor = valid == 1 ? 1.0f : static_cast<float>(valid - 1);
    for (std::int64_t m = 0; m < nMels; ++m) {
        float sum = 0;
        for (std::int64_t t = 0; t < valid; ++t) sum += flat[static_cast<std::size_t>(t * nMels + m)];
        const float mean = sum / n;
        float variance = 0;
        for (std::int64_t t = 0; t < valid; ++t) {
            const float d = flat[static_cast<std::size_t>(t * nMels + m)] - mean;
            variance += d * d;
        }
        // The small constant keeps a band that is constant over the valid frames from dividing by
        // zero.
        const float std = std::sqrt(variance / divisor) + 0.00001f;
        for (std::int64_t t = 0; t < frames; ++t) {
            auto& v = flat[static_cast<std::size_t>(t * nMels + m)];
            v = t < valid ? (v - mean) / std : 0.0f;
        }
    }
}

std::pair<MLMultiArray, MLMultiArray> UnifiedMelExtractor::features(std::span<const float> window,
                                                                    std::int64_t validCount) const {
    auto result = mel->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center, totalFrames);
    auto& flat = result.mel;
    flat.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    // 16000 valid samples count as 100 frames. A full window of 240000 counts 1500 of its 1501, so
    // the last frame is zeroed.
    const std::int64_t valid = std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames);
    normalise(flat, nMels, totalFrames, valid);
    MLMultiArray melArray({1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(melArray.dataPointer());
    for (std::int64_t t = 0; t < totalFrames; ++t)
        for (std::int64_t m = 0; m < nMels; ++m)
            into[m * totalFrames + t] = flat[static_cast<std::size_t>(t * nMels + m)];
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(length.dataPointer())[0] = static_cast<std::int32_t>(valid);
    return {melArray, length};
}

}  // namespace brookvoice
