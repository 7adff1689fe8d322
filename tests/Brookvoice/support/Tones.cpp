#include "tests/Brookvoice/support/Tones.h"

#include <cmath>
#include <cstddef>

namespace speechtest {

std::vector<float> tones(double seconds, const std::vector<Tone>& parts, int sampleRate, float amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sampleRate)), 0.0f);
    for (const auto& part : parts)
        for (long i = std::lround(part.start * sampleRate); i < std::lround(part.end * sampleRate) && i < (long)samples.size(); ++i)
            // A phase offset keeps samples off exact zeros, so every period
            // crosses zero twice.
            samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * part.frequency * (i + 0.5) / sampleRate + 0.3));
    return samples;
}

}  // namespace speechtest
