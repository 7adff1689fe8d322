#pragma once
// Small vector helpers shared by the diarizers.
#include <vector>

namespace brookvoice::VDSPOperations {

// A copy scaled by 1 / max(norm, 1e-12); an empty vector comes back as is.
std::vector<float> l2Normalize(const std::vector<float>& x);
// log(sum(exp(x))) computed stably; minus infinity for an empty vector.
float logSumExp(const float* x, std::size_t count);
inline float logSumExp(const std::vector<float>& x) { return logSumExp(x.data(), x.size()); }

}  // namespace brookvoice::VDSPOperations
