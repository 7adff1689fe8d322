#pragma once
// One chunk of StyleTTS2 symbol ids and a reference mel to 24 kHz samples
// through eight stages: text encoder, bert, reference encoder, diffusion
// sampler, duration predictor, F0/N/harmonic source, pre-decoder and
// upsampling decoder, with the alignment arithmetic in between.
#include <cstdint>
#include <memory>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // Throws StyleTTS2Error (and the runtime's MLError when an input array
    // cannot be made).
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta,
                                  std::uint64_t noiseSeed) const;

    // The time spent inside model predictions by the last call on this thread
    // (milliseconds), for overhead measurements.
    static double lastPredictionMilliseconds();

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace brookvoice
