/*
 * Spaces noise levels evenly between the rho-th roots of the two limits, then raises each back to
 * the power rho.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.h"

#include <cmath>

namespace brookvoice {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    // A single step would make the fraction below 0/0.
    if (numSteps < 2) return {sigmaMax, 0.0};
    const double a = std::pow(sigmaMax, 1.0 / rho), b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(std::size_t(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i)
        sigmas.push_back(std::pow(a + (double(i) / double(numSteps - 1)) * (b - a), rho));
    // Five steps therefore give six levels.
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace brookvoice
