/*
 * Pads or cuts sample arrays by counts worked out from seconds at `rate`. chunks moves start from
 * cut to cut, and the pieces joined together give the input again.
 */
#include "scribwell/core/Dictation/DictationSamples.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scribwell::DictationSamples {

std::vector<float> padded(std::vector<float> samples, double seconds) {
    // A negative length counts as zero, which leaves the samples unchanged.
    const auto target = size_t(std::max(0.0, std::floor(seconds * rate)));
    if (samples.size() < target) samples.resize(target, 0.0f);
    return samples;
}

std::vector<std::vector<float>> chunks(const std::vector<float>& samples, double maximum, double searchWindow) {
    const auto limit = int64_t(std::floor(maximum * rate));
    const auto total = int64_t(samples.size());
    if (limit < 1 || total <= limit) {
        if (samples.empty()) return {};
        return {samples};
    }
    // At most half the limit, so a cut always moves start forward by at least half a piece: a 30 s
    // maximum allows a search of up to 15 s.
    const int64_t span = std::min(limit / 2, int64_t(std::floor(searchWindow * rate)));
    constexpr int64_t frame = 1600;
    std::vector<std::vector<float>> out;
    int64_t start = 0;
    while (total - start > limit) {
        const int64_t end = start + limit;
        // Stays at the limit when no whole frame fits the window.
        int64_t cut = end;
        float lowest = std::numeric_limits<float>::infinity();
        for (int64_t f = end - span; f + frame <= end; f += frame) {
            float peak = 0;
            for (int64_t i = f; i < f + frame; ++i) peak = std::max(peak, std::fabs(samples[size_t(i)]));
            if (peak <= lowest) {
                lowest = peak;
                cut = f + frame / 2;
            }
        }
        out.emplace_back(samples.begin() + start, samples.begin() + cut);
        start = cut;
    }
    out.emplace_back(samples.begin() + start, samples.end());
    return out;
}

}  // namespace scribwell::DictationSamples
