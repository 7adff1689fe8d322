#pragma once
// One Supertonic-3 text chunk to samples at the configuration's rate: the
// duration predictor says how long it sounds, the text encoder embeds it,
// the vector estimator refines Gaussian noise over a number of steps into a
// latent, and the vocoder's waveform is cut to the predicted duration.
// Holds no state between calls; every call draws fresh noise.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextEncoding.h"

namespace brookvoice {

class Supertonic3ModelStore;
struct Supertonic3VoiceStyle;

class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0;  // the scaled predicted duration, seconds
    };

    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor);

    // Throws Supertonic3Error, or passes on an error of the store.
    Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 std::int64_t totalSteps, float speed) const;

    // The time the calling thread has spent in model predictions of this
    // engine so far (milliseconds), for overhead measurements.
    static double predictionMilliseconds();

private:
    AppLogger logger_{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
};

}  // namespace brookvoice
