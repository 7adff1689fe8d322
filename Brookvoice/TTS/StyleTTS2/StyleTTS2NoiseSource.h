#pragma once
// Seeded standard normal numbers: SplitMix64 uniforms through the cosine
// branch of the Box-Muller transform. The same seed gives the same noise.
#include <cstdint>
#include <vector>

namespace brookvoice {

class StyleTTS2NoiseSource {
public:
    // Seed 0 stands for 0xDEADBEEFCAFEBABE.
    explicit StyleTTS2NoiseSource(std::uint64_t seed);
    float nextGaussian();
    std::vector<float> nextGaussianArray(int count);
    std::uint64_t state() const { return state_; }

private:
    double nextUniform();
    std::uint64_t state_;
};

}  // namespace brookvoice
