/*
 * Expands one 64-bit seed into four state words that every draw then changes, so a value depends
 * on the seed and on the number of draws before it. A bounded draw may use up several steps of the
 * same state.
 */
#include "Brookvoice/TTS/PocketTTS/SeededRNG.h"

#include <random>

namespace brookvoice {

namespace {
// `k` must lie between 1 and 63, as a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t k = 1; k <= 4; ++k) {
        std::uint64_t z = seed + k * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        state[k - 1] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next() {
    auto& s = state;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::next(std::uint32_t bound) {
    auto draw = [this] { return std::uint32_t(next()); };
    std::uint64_t m = std::uint64_t(draw()) * bound;
    if (std::uint32_t(m) < bound) {
        // Computes 2^32 mod bound in 32-bit arithmetic; for bound 6 that is 4. Redrawing while the
        // low half is below it removes the surplus that would favour some results.
        const std::uint32_t t = std::uint32_t(-bound) % bound;
        while (std::uint32_t(m) < t) m = std::uint64_t(draw()) * bound;
    }
    return std::uint32_t(m >> 32);
}

std::uint64_t SeededRNG::randomSeed() {
    std::random_device device;
    return (std::uint64_t(device()) << 32) | device();
}

}  // namespace brookvoice
