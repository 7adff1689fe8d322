#pragma once
// The Karras noise schedule of the StyleTTS2 diffusion sampler.
#include <vector>

namespace brookvoice {

struct StyleTTS2DiffusionSchedule {
    // numSteps + 1 levels from sigmaMax down to sigmaMin, then 0. numSteps
    // must be at least 2 (below that the list holds sigmaMax and 0 only).
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

}  // namespace brookvoice
