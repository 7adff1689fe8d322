/*
 * Resamples a vector linearly to another length. The constructor works out two neighbouring input
 * indices and their weights for each output position; interpolate only applies these tables, so
 * one object can serve many inputs.
 */
#include "Brookvoice/Diarization/WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace brookvoice::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t n, std::int64_t m) {
    n = std::max<std::int64_t>(n, 1);
    m = std::max<std::int64_t>(m, 1);
    const float scale = static_cast<float>(m) / static_cast<float>(n);
    for (std::int64_t j = 0; j < m; ++j) {
        // Positions refer to sample centres. With n = 4 and m = 2 the scale is 0.5, so j = 0 maps
        // to 0.5 / 0.5 - 0.5 = 0.5, halfway between inputs 0 and 1.
        float p = (static_cast<float>(j) + 0.5f) / scale - 0.5f;
        if (p <= 0) p = 0;
        if (p > static_cast<float>(n - 1)) p = static_cast<float>(n - 1);
        const std::int64_t lower = static_cast<std::int64_t>(std::floor(p));
        // At the last input both indices coincide and frac is 0.
        const std::int64_t upper = std::min(n - 1, lower + 1);
        const float frac = p - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1 - frac);
        upperWeights.push_back(frac);
        maxInputIndex = std::max(maxInputIndex, upper);
    }
    outputLength = m;
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
    if (input.empty()) return {};
    // An input too short for the coefficients is read as zeros past its end.
    auto at = [&](std::int64_t i) { return i < static_cast<std::int64_t>(input.size()) ? input[i] : 0.0f; };
    std::vector<float> out(static_cast<std::size_t>(outputLength));
    for (std::int64_t j = 0; j < outputLength; ++j)
        out[j] = at(lowerIndices[j]) * lowerWeights[j] + at(upperIndices[j]) * upperWeights[j];
    return out;
}

}  // namespace brookvoice::WeightInterpolation
