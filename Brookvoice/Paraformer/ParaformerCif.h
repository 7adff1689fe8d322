#pragma once
// Continuous integrate-and-fire: encoder rows weighted by one predicted
// weight each are summed until the weights reach 1, and every such sum is
// one token embedding.
#include <vector>

namespace brookvoice::ParaformerCif {

// At most one embedding fires per frame; the part of a frame's weight past
// the threshold starts the next sum. A final step of weight 0.45 fires what
// is left when that lifts it to the threshold. Rows have the width of the
// first row (512 without rows); one weight per row.
std::vector<std::vector<float>> integrateAndFire(const std::vector<std::vector<float>>& encRows,
                                                 const std::vector<float>& alphas);

}  // namespace brookvoice::ParaformerCif
