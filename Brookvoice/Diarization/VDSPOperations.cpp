/*
 * Scales float vectors to unit length and sums exponentials in log space, in single precision and
 * without changing the input.
 */
#include "Brookvoice/Diarization/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brookvoice::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& x) {
    if (x.empty()) return x;
    float dot = 0;
    for (float v : x) dot += v * v;
    const float norm = std::sqrt(dot);
    const float scale = 1.0f / std::max(norm, 1e-12f);
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] * scale;
    return out;
}

float logSumExp(const float* x, std::size_t count) {
    if (count == 0) return -std::numeric_limits<float>::infinity();
    // With the maximum subtracted, the largest exponent is 0 and exp cannot overflow: {1000, 1000}
    // sums to 2 and gives 1000 + log 2.
    float m = x[0];
    for (std::size_t i = 1; i < count; ++i)
        if (x[i] > m) m = x[i];
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += std::exp(x[i] - m);
    return m + std::log(sum);
}

}  // namespace brookvoice::VDSPOperations
