#pragma once
// Linear resampling of a frame mask with sample-centred positions.
#include <cstdint>
#include <vector>

namespace brookvoice::WeightInterpolation {

struct InterpolationCoefficients {
    // Both lengths at least 1.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    std::vector<float> interpolate(const std::vector<float>& input) const;

    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxInputIndex = 0;
    std::int64_t outputLength = 0;
};

}  // namespace brookvoice::WeightInterpolation
