/*
 * Turns encoder rows and their weights into token embeddings in one pass, carrying a running
 * weight and a running row sum from frame to frame.
 */
#include "Brookvoice/Paraformer/ParaformerCif.h"

#include <algorithm>

#include "Brookvoice/Paraformer/ParaformerConfig.h"

namespace brookvoice::ParaformerCif {

std::vector<std::vector<float>> integrateAndFire(const std::vector<std::vector<float>>& encRows,
                                                 const std::vector<float>& alphas) {
    const std::size_t dim = encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
    std::vector<float> accumulator(dim, 0.0f);
    std::vector<std::vector<float>> fired;
    float integrate = 0.0f;
    const std::size_t frames = std::min(encRows.size(), alphas.size());
    for (std::size_t t = 0; t < frames; ++t) {
        const float a = alphas[t];
        const auto& row = encRows[t];
        const std::size_t width = std::min(dim, row.size());
        integrate += a;
        // Written so that a NaN sum fires too.
        if (!(integrate < ParaformerConfig::cifThreshold)) {
            integrate -= ParaformerConfig::cifThreshold;
            // The firing frame is split: `current` tops the old sum up to 1, and `rest`, which
            // equals the new `integrate` up to rounding, opens the next sum. With weights 0.6 and
            // 0.7 the total is 1.3, so the second row adds 0.4 to the first embedding and 0.3 to
            // the next.
            const float current = a - integrate;
            for (std::size_t d = 0; d < width; ++d) accumulator[d] += current * row[d];
            fired.push_back(accumulator);
            const float rest = a - current;
            std::fill(accumulator.begin(), accumulator.end(), 0.0f);
            for (std::size_t d = 0; d < width; ++d) accumulator[d] = rest * row[d];
        } else {
            for (std::size_t d = 0; d < width; ++d) accumulator[d] += a * row[d];
        }
    }
    // A leftover of 0.6 becomes 1.05 and fires; 0.5 becomes 0.95 and is dropped.
    integrate += ParaformerConfig::cifTailThreshold;
    if (!(integrate < ParaformerConfig::cifThreshold)) fired.push_back(accumulator);
    return fired;
}

}  // namespace brookvoice::ParaformerCif
