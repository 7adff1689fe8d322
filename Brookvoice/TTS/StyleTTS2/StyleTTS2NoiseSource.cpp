/*
 * Each normal value consumes exactly two uniform draws, so the state moves two steps per value and
 * the order of requests decides which noise each gets.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2NoiseSource.h"

#include <cmath>

namespace brookvoice {

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : state_(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed) {}

double StyleTTS2NoiseSource::nextUniform() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // Keeps the top 53 bits, which a double holds exactly, giving values in [0, 1).
    return double(z >> 11) * 0x1.0p-53;
}

float StyleTTS2NoiseSource::nextGaussian() {
    double u1 = nextUniform();
    double u2 = nextUniform();
    // log(0) is minus infinity, so a zero draw becomes the smallest normal double.
    if (u1 == 0.0) u1 = 0x1.0p-1022;
    if (u2 == 0.0) u2 = 0x1.0p-1022;
    return float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    std::vector<float> out;
    out.reserve(std::size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) out.push_back(nextGaussian());
    return out;
}

}  // namespace brookvoice
