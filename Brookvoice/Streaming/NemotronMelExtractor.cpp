/*
 * Turns audio samples into the log-mel array a streaming encoder takes, by running a shared
 * spectrogram object and transposing its output.
 */
#include "Brookvoice/Streaming/NemotronMelExtractor.h"

#include <algorithm>

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    NemotronMelExtractor extractor;
    extractor.mel = std::make_shared<AudioMelSpectrogram>(16000, melFeatures, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                                          AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = melFeatures;
    extractor.hopLength = 160;
    return extractor;
}

MLMultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    auto flat = mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    const std::int64_t bands = mel->nMels();
    MLMultiArray array({1, nMels, frames}, MLMultiArrayDataType::float32);
    float* out = static_cast<float*>(array.dataPointer());
    // nMels is a public field and may differ from the spectrogram's band count; the smaller bound
    // keeps both indexes in range.
    const std::int64_t rows = std::min(nMels, bands);
    // Input is frame by frame, output band by band. With 113 frames and 128 bands, frame 2 of band
    // 3 moves from 2*128+3 = 259 to 3*113+2 = 341.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t m = 0; m < rows; ++m) out[m * frames + t] = flat.mel[static_cast<std::size_t>(t * bands + m)];
    return array;
}

}  // namespace brookvoice
