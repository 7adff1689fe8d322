#pragma once
// The log-mel front end of a streaming encoder: one chunk of 16 kHz mono
// samples becomes a [1, nMels, frames] array of 32-bit floats.
//
// Copies share one spectrogram object and its work buffers; computations that
// may run at the same time need extractors made separately with `make`.
#include <cstdint>
#include <memory>
#include <span>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // A new extractor over a spectrogram of its own: 16 kHz, 512-point DFT,
    // hop 160, symmetric Hann window of 400, 0 to 8000 Hz, pre-emphasis 0.97,
    // additive log floor 2^-24.
    static NemotronMelExtractor make(std::int64_t melFeatures);

    // Centre-padded frames (17920 samples give 113); throws the array's error.
    platform::ml::MLMultiArray melSpectrogram(std::span<const float> samples) const;
};

}  // namespace brookvoice
