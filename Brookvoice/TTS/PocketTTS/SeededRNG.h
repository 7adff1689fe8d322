#pragma once
// The seeded noise generator of PocketTTS: xoshiro256** seeded with the first
// four SplitMix64 outputs, with a nearly divisionless bounded draw, so a
// seeded synthesis repeats exactly.
#include <array>
#include <cstdint>

namespace brookvoice {

struct SeededRNG {
    std::array<std::uint64_t, 4> state{};

    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next();
    // Uniform in [0, upperBound), upperBound > 0.
    std::uint32_t next(std::uint32_t upperBound);
    // 64 random bits from the system's random source.
    static std::uint64_t randomSeed();
};

}  // namespace brookvoice
